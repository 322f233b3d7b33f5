#include "filedownloader.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
{
    // A child, so that a reply still in flight goes with the downloader.
    m_manager = new QNetworkAccessManager(this);
    // Moved files on the server are followed, but never from HTTPS down to HTTP.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    connect(m_manager, &QNetworkAccessManager::finished, this, &FileDownloader::replyFinished);
}

FileDownloader::~FileDownloader()
{
    // First, with every reply still in flight.
    delete m_manager;
}

void FileDownloader::download(QString url, QString filePath)
{
    download(QUrl(url, QUrl::TolerantMode), filePath);
}

void FileDownloader::download(QUrl url, QString filePath)
{
    m_filePath = filePath;

    // The network library would also read file:// and others; only the web is meant here.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        const QString error =
            scheme.isEmpty()
                ? tr("Cannot download \"%1\": the address has no http or https scheme")
                      .arg(url.toString())
                : tr("Cannot download \"%1\": unsupported scheme \"%2\", only http and https")
                      .arg(url.toString(), scheme);
        // Callers connect after download() returns, so the answer must come later.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }

    m_request.setUrl(url);
    m_manager->get(m_request);
}

void FileDownloader::replyFinished(QNetworkReply *reply)
{
    reply->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }

    // QSaveFile writes beside the target and renames on commit, so a failed write never
    // leaves a truncated package where an intact one was.
    QSaveFile file(m_filePath);
    // Unbuffered: Qt 5's QSaveFile::commit() misses a failed flush of its buffer and renames
    // a short file into place; direct writes report each failure, with its reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(tr("Cannot create file \"%1\": %2").arg(m_filePath, file.errorString()));
        return;
    }
    const QByteArray body = reply->readAll();
    // A short write carries no reason; the next attempt fails with it (disk full, too large).
    qint64 written = 0;
    while (written < body.size()) {
        const qint64 count = file.write(body.constData() + written, body.size() - written);
        if (count <= 0)
            break;
        written += count;
    }
    if (written != body.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(tr("Cannot write file \"%1\": %2").arg(m_filePath, reason));
        return;
    }
    if (!file.commit()) {
        fail(tr("Cannot save file \"%1\": %2").arg(m_filePath, file.errorString()));
        return;
    }
    emit fileDownloaded();
}

void FileDownloader::fail(const QString &error)
{
    qDebug() << "Error in download: " << error;
    emit fileDownloaderError(error);
}
