#include "filedownloader.h"

#include "filewrite.h"
#include "safetext.h"

#include <QDebug>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslError>
#include <QtConcurrent>

#include <memory>

namespace {

constexpr qint64 READ_BUFFER_SIZE = 1024 * 1024;

QString addressOf(const QUrl &url)
{
    return SafeText::address(url);
}

QString seconds(int ms)
{
    return QString::number(ms / 1000.0);
}

} // namespace

FileDownloader::FileDownloader(QObject *parent)
    : QObject(parent)
{
    // A child, so that a reply still in flight goes with the downloader.
    m_manager = new QNetworkAccessManager(this);
    // Moved files on the server are followed, but never from HTTPS down to HTTP.
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &FileDownloader::stalled);
}

FileDownloader::~FileDownloader()
{
    // A reply deleted in flight must not answer into a half-destroyed downloader.
    if (m_reply)
        m_reply->disconnect(this);
    delete m_manager;
    if (m_commitWanted)
        *m_commitWanted = false;
    // m_file goes with its members: an uncommitted QSaveFile removes its temporary file.
}

void FileDownloader::setStallTimeout(int ms)
{
    m_stallTimeoutMs = qMax(1, ms);
    // Also for a download already under way, from now.
    if (m_stallTimer.isActive())
        m_stallTimer.start(m_stallTimeoutMs);
}

void FileDownloader::setMaxBytes(qint64 bytes)
{
    m_maxBytes = qMax<qint64>(0, bytes);
}

void FileDownloader::download(QString url, QString filePath)
{
    download(QUrl(url, QUrl::TolerantMode), filePath);
}

void FileDownloader::download(QUrl url, QString filePath)
{
    dropReply();
    if (m_commitWanted)
        *m_commitWanted = false;
    ++m_generation;
    m_filePath = filePath;
    m_url = url;
    m_received = 0;
    m_sslErrors.clear();
    m_failure = Failure::None;
    m_abortFailure = Failure::None;
    m_abortError.clear();

    // The network library would also read file:// and others; only the web is meant here.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        failLater(Failure::Network,
                  scheme.isEmpty()
                      ? tr("Cannot download \"%1\": the address has no http or https scheme")
                            .arg(addressOf(url))
                      : tr("Cannot download \"%1\": unsupported scheme \"%2\", only http and https")
                            .arg(addressOf(url), scheme));
        return;
    }

    // QSaveFile would write where the link points.
    if (QFileInfo(m_filePath).isSymLink()) {
        failLater(Failure::LocalFile,
                  tr("Cannot write file \"%1\": it is a symbolic link").arg(m_filePath));
        return;
    }
    // QSaveFile writes beside the target and renames on commit, so a failed download never
    // leaves a truncated package where an intact one was.
    m_file = std::make_unique<QSaveFile>(m_filePath);
    // Unbuffered: Qt 5's QSaveFile::commit() misses a failed flush of its buffer and renames
    // a short file into place; direct writes report each failure, with its reason.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString reason = m_file->errorString();
        m_file.reset();
        failLater(Failure::LocalFile, tr("Cannot create file \"%1\": %2").arg(m_filePath, reason));
        return;
    }

    start(url);
}

void FileDownloader::start(const QUrl &url)
{
    m_request.setUrl(url);
    QNetworkReply *reply = m_manager->get(m_request);
    m_reply = reply;
    // Without a bound the network thread reads ahead of the disk without limit, and the
    // whole body can end up queued in memory.
    reply->setReadBufferSize(READ_BUFFER_SIZE);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::receive);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkAnnouncedSize);
    // Any sign of life from the server puts the stall off.
    connect(reply, &QNetworkReply::downloadProgress, this, [this] { m_stallTimer.start(); });
    connect(reply, &QNetworkReply::encrypted, this, [this] { m_stallTimer.start(); });
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            m_sslErrors.append(error.errorString());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { replyFinished(reply); });
    m_stallTimer.start(m_stallTimeoutMs);
}

void FileDownloader::receive()
{
    if (!m_reply || m_abortFailure != Failure::None)
        return;
    m_stallTimer.start();
    const QByteArray chunk = m_reply->readAll();
    m_received += chunk.size();
    if (m_received > m_maxBytes) {
        abortWith(Failure::TooLarge, tr("Cannot download \"%1\": larger than the limit of %2 bytes")
                                         .arg(addressOf(m_url))
                                         .arg(m_maxBytes));
        return;
    }
    if (!FileWrite::writeAll(*m_file, chunk)) {
        abortWith(Failure::LocalFile,
                  tr("Cannot write file \"%1\": %2").arg(m_filePath, m_file->errorString()));
    }
}

void FileDownloader::checkAnnouncedSize()
{
    if (!m_reply || m_abortFailure != Failure::None)
        return;
    m_stallTimer.start();
    // An encoded length says nothing certain about the decoded size; the count in receive()
    // catches that.
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return;
    bool ok = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (ok && announced > m_maxBytes) {
        abortWith(Failure::TooLarge,
                  tr("Cannot download \"%1\": %2 bytes, larger than the limit of %3 bytes")
                      .arg(addressOf(m_url))
                      .arg(announced)
                      .arg(m_maxBytes));
    }
}

void FileDownloader::stalled()
{
    abortWith(Failure::TimedOut, tr("Cannot download \"%1\": timed out, nothing received for %2 s")
                                     .arg(addressOf(m_url), seconds(m_stallTimeoutMs)));
}

void FileDownloader::abortWith(Failure failure, const QString &error)
{
    m_abortFailure = failure;
    m_abortError = error;
    m_stallTimer.stop();
    // Ends in finished(), delivered to replyFinished, at once or later.
    if (m_reply)
        m_reply->abort();
}

void FileDownloader::replyFinished(QNetworkReply *reply)
{
    if (reply == m_reply && m_abortFailure == Failure::None &&
        reply->error() == QNetworkReply::NoError) {
        // What readyRead has not handed over yet.
        receive();
    }
    reply->disconnect(this);
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    m_stallTimer.stop();

    if (m_abortFailure != Failure::None) {
        m_file.reset();
        fail(m_abortFailure, m_abortError);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        m_file.reset();
        QString reason = reply->errorString();
        // The library says only that the handshake failed; the certificate's faults tell why.
        const QString certificate = m_sslErrors.join(QStringLiteral("; "));
        if (!certificate.isEmpty() && !reason.contains(certificate))
            reason += QStringLiteral(" (%1)").arg(certificate);
        reason = shown(reason);
        const QString address = addressOf(m_url);
        fail(Failure::Network, reason.contains(address)
                                   ? reason
                                   : tr("Cannot download \"%1\": %2").arg(address, reason));
        return;
    }
    commitLater();
}

// Committing syncs the file to the disk before it takes the target's place, which can take
// long on a slow or busy disk: on the thread pool, so that the window keeps answering.
// Nothing else touches the file meanwhile; the answer comes back here.
void FileDownloader::commitLater()
{
    const std::shared_ptr<QSaveFile> file(m_file.release());
    // Cleared when the download is given up (deleted, or a new download started): a commit
    // not yet begun does not happen, so the old file stays, and none is answered.
    m_commitWanted = std::make_shared<std::atomic<bool>>(true);
    const std::shared_ptr<std::atomic<bool>> wanted = m_commitWanted;
    auto *watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, wanted]() {
        const QString error = watcher->result();
        watcher->deleteLater();
        if (!*wanted)
            return;
        if (!error.isEmpty()) {
            fail(Failure::LocalFile, tr("Cannot save file \"%1\": %2").arg(m_filePath, error));
            return;
        }
        emit fileDownloaded();
    });
    watcher->setFuture(QtConcurrent::run([file, wanted]() {
        if (!*wanted)
            return QString(); // the temporary file goes with the QSaveFile
        return file->commit() ? QString() : file->errorString();
    }));
}

void FileDownloader::fail(Failure failure, const QString &text)
{
    m_failure = failure;
    // Every error leaves through here, whatever the network library put into it.
    const QString error = SafeText::text(shown(text));
    qDebug() << "Error in download: " << error;
    emit fileDownloaderError(error);
}

// Callers connect after download() returns, so the answer must come later.
void FileDownloader::failLater(Failure failure, const QString &error)
{
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, failure, error] {
        if (generation == m_generation)
            fail(failure, error);
    });
}

// A download given up for another one: it ends quietly, and its temporary file goes.
void FileDownloader::dropReply()
{
    m_stallTimer.stop();
    if (QNetworkReply *reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_file.reset();
}

// The network library's texts may carry the address as given, credentials included.
QString FileDownloader::shown(const QString &text) const
{
    QString result = text;
    if (m_url.userInfo().isEmpty())
        return result;
    QStringList forms;
    for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
        forms.append(m_url.userInfo(format));
        forms.append(m_url.userName(format));
    }
    const QString password = m_url.password(QUrl::FullyDecoded);
    forms.append(m_url.userName(QUrl::FullyDecoded) +
                 (password.isEmpty() ? QString() : QLatin1Char(':') + password));
    for (const QString &form : qAsConst(forms))
        result.replace(form + QLatin1Char('@'), QString());
    return result;
}
