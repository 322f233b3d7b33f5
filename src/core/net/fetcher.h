#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

// One download in flight. Deleting it cancels it (the target keeps what it held before).
class FetchJob : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The whole body is in the target file.
    void done();
    // code: UpdaterNs::FILE_NOT_SAVED when this computer could not store it, otherwise
    // UpdaterNs::DOWNLOAD_FAILED; reason names the address and the cause.
    void failed(int code, QString reason);
};

// Fetches addresses into local files.
class Fetcher
{
public:
    struct Limits
    {
        qint64 maxBytes = 0;    // of the decoded body
        int stallTimeoutMs = 0; // nothing received for this long fails it
        int totalTimeoutMs = 0; // not complete within this long fails it; 0: no such limit
    };
    virtual ~Fetcher() = default;
    // Starts a download; its job answers later, from the event loop, with exactly one signal.
    virtual FetchJob *fetch(const QUrl &url, const QString &path, const Limits &limits,
                            QObject *parent) = 0;
};

// Downloads over HTTP(S) with FileDownloader.
class NetworkFetcher : public Fetcher
{
public:
    FetchJob *fetch(const QUrl &url, const QString &path, const Limits &limits,
                    QObject *parent) override;
};
