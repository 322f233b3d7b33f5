#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Fetches one HTTP(S) address into one local file. Answers later, from the event loop, with
// exactly one of the two signals; never inside download().
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    explicit FileDownloader(QObject *parent = nullptr);
    ~FileDownloader() override;

    void download(QString url, QString filePath);
    void download(QUrl url, QString filePath);

signals:
    void fileDownloaded();
    void fileDownloaderError(QString error);

private:
    void replyFinished(QNetworkReply *reply);
    void fail(const QString &error);

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkRequest m_request;
    QString m_filePath;
};
