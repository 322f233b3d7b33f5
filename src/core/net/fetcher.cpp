#include "fetcher.h"

#include "errorcodes.h"
#include "filedownloader.h"
#include "safetext.h"

#include <QCoreApplication>
#include <QTimer>

namespace {

class NetworkJob : public FetchJob
{
public:
    NetworkJob(const QUrl &url, const QString &path, const Fetcher::Limits &limits, QObject *parent)
        : FetchJob(parent)
        , m_downloader(new FileDownloader(this))
    {
        m_downloader->setMaxBytes(limits.maxBytes);
        m_downloader->setStallTimeout(limits.stallTimeoutMs);
        connect(m_downloader, &FileDownloader::fileDownloaded, this, [this]() {
            m_total.stop();
            emit done();
        });
        connect(m_downloader, &FileDownloader::fileDownloaderError, this,
                [this](const QString &error) {
                    m_total.stop();
                    emit failed(m_downloader->failure() == FileDownloader::Failure::LocalFile
                                    ? UpdaterNs::FILE_NOT_SAVED
                                    : UpdaterNs::DOWNLOAD_FAILED,
                                error);
                });
        if (limits.totalTimeoutMs > 0) {
            // A server that trickles keeps the stall timer happy for ever.
            m_total.setSingleShot(true);
            connect(&m_total, &QTimer::timeout, this, [this, url, limits]() {
                delete m_downloader; // cancels the transfer, the old file stays
                m_downloader = nullptr;
                emit failed(UpdaterNs::DOWNLOAD_FAILED,
                            QCoreApplication::translate(
                                "NetworkJob", "Cannot download \"%1\": not complete within %2 s")
                                .arg(SafeText::address(url))
                                .arg(limits.totalTimeoutMs / 1000.0));
            });
            m_total.start(limits.totalTimeoutMs);
        }
        m_downloader->download(url, path);
    }

private:
    FileDownloader *m_downloader;
    QTimer m_total;
};

} // namespace

FetchJob *NetworkFetcher::fetch(const QUrl &url, const QString &path, const Limits &limits,
                                QObject *parent)
{
    return new NetworkJob(url, path, limits, parent);
}
