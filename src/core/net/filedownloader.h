#pragma once

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// Fetches one HTTP(S) address into one local file, streamed to disk as it arrives. Answers
// later, from the event loop, with exactly one of the two signals; never inside download().
class FileDownloader : public QObject
{
    Q_OBJECT
public:
    // Nothing received for this long ends a download, from the request on.
    static constexpr int DEFAULT_STALL_TIMEOUT_MS = 30000;
    // Bytes of the body after decoding (the network library inflates gzip by itself).
    static constexpr qint64 DEFAULT_MAX_BYTES = 64 * 1024 * 1024;

    enum class Failure {
        None,
        Network,   // refused address, connection, TLS or HTTP failure
        TimedOut,  // nothing received for the stall timeout
        TooLarge,  // the body is over the limit
        LocalFile, // the target could not be created, written or saved, or is a symbolic link
    };
    Q_ENUM(Failure)

    explicit FileDownloader(QObject *parent = nullptr);
    ~FileDownloader() override;

    void download(QString url, QString filePath);
    void download(QUrl url, QString filePath);

    void setStallTimeout(int ms);
    int stallTimeout() const { return m_stallTimeoutMs; }
    void setMaxBytes(qint64 bytes);
    qint64 maxBytes() const { return m_maxBytes; }

    // The kind of the last failure; meant to be read inside a fileDownloaderError handler.
    Failure failure() const { return m_failure; }

signals:
    void fileDownloaded();
    void fileDownloaderError(QString error);

private:
    void start(const QUrl &url);
    void receive();
    void checkAnnouncedSize();
    void stalled();
    void replyFinished(QNetworkReply *reply);
    void commitLater();
    // Ends the transfer in flight with this failure; the answer follows from replyFinished.
    void abortWith(Failure failure, const QString &error);
    void fail(Failure failure, const QString &error);
    void failLater(Failure failure, const QString &error);
    void dropReply();
    QString shown(const QString &text) const;

    QNetworkAccessManager *m_manager = nullptr;
    QNetworkRequest m_request;
    QString m_filePath;
    QUrl m_url;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    std::shared_ptr<std::atomic<bool>> m_commitWanted; // the last commit may still go and answer
    QTimer m_stallTimer;
    int m_stallTimeoutMs = DEFAULT_STALL_TIMEOUT_MS;
    qint64 m_maxBytes = DEFAULT_MAX_BYTES;
    qint64 m_received = 0;
    QStringList m_sslErrors;
    Failure m_failure = Failure::None;
    Failure m_abortFailure = Failure::None;
    quint64 m_generation = 0; // tells a stale deferred answer from the current one
    QString m_abortError;
};
