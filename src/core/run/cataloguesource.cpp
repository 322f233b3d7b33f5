#include "cataloguesource.h"

#include "errorcodes.h"
#include "logging.h"
#include "safetext.h"

#include <QFile>

CatalogueSource::CatalogueSource(Fetcher &fetcher, const QString &url, const QString &file,
                                 QObject *parent)
    : QObject(parent)
    , m_fetcher(fetcher)
    , m_url(url)
    , m_file(file)
{}

void CatalogueSource::fetch()
{
    if (m_job)
        return;
    qCDebug(lcNet) << "Dl builds";
    Fetcher::Limits limits;
    limits.maxBytes = MAX_BYTES;
    limits.stallTimeoutMs = m_stallTimeout;
    limits.totalTimeoutMs = m_totalTimeout;
    FetchJob *job = m_fetcher.fetch(QUrl(m_url), m_file, limits, this);
    m_job = job;
    connect(job, &FetchJob::done, this, [this, job]() {
        job->deleteLater();
        m_job = nullptr;
        QFile file(m_file);
        if (file.open(QIODevice::ReadOnly)) {
            m_entries = BuildCatalogue::parse(file);
            file.close();
        }
        file.remove();
        qCDebug(lcNet) << "App builds:" << BuildCatalogue::forLog(m_entries);
        finished(true, UpdaterNs::SUCCESS, QString());
    });
    connect(job, &FetchJob::failed, this, [this, job](int code, const QString &reason) {
        job->deleteLater();
        m_job = nullptr;
        qCDebug(lcNet) << "Catalogue not loaded:" << reason;
        finished(false, code, reason);
    });
}

void CatalogueSource::request(QObject *context, Answer answer)
{
    if (!m_entries.isEmpty()) {
        answer(true, UpdaterNs::SUCCESS, QString());
        return;
    }
    // A fetch under way that fails is someone else's try: this request gets one of its own.
    m_waiters.append({context, std::move(answer), isFetching() ? 1 : 0});
    fetch();
}

void CatalogueSource::finished(bool ok, int code, const QString &reason)
{
    const QVector<Waiter> waiters = m_waiters;
    m_waiters.clear();
    QVector<Waiter> answered;
    for (Waiter waiter : waiters) {
        if (!waiter.context)
            continue;
        if (!ok && waiter.triesLeft > 0) {
            --waiter.triesLeft;
            m_waiters.append(waiter);
        } else {
            answered.append(waiter);
        }
    }
    if (!m_waiters.isEmpty())
        fetch();
    emit loaded(ok);
    for (const Waiter &waiter : answered) {
        if (waiter.context)
            waiter.answer(ok, code, reason);
    }
}

bool CatalogueSource::select(const QString &buildName, bool nameValid, Build *build, int *code,
                             QString *reason) const
{
    qCDebug(lcRun) << "Sensor buildname: " << buildName;
    const QStringList *match = BuildCatalogue::find(m_entries, buildName, nameValid);
    if (!match) {
        *code = UpdaterNs::INVALID_BUILD_NAME;
        *reason = nameValid ? tr("The catalogue has no entry for the build \"%1\".").arg(buildName)
                            : tr("The sensor's build name is not valid text.");
        return false;
    }
    const QStringList entry = *match;
    build->name = entry.at(0);
    build->app = BuildCatalogue::packageAddress(entry.at(1));
    build->bootloader = BuildCatalogue::hasBootloader(entry)
                            ? BuildCatalogue::packageAddress(entry.at(2))
                            : BuildCatalogue::PackageAddress();
    for (const BuildCatalogue::PackageAddress *address : {&build->app, &build->bootloader}) {
        // Anyone on the path can replace firmware fetched in the clear, unless it is pinned.
        if (address->url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
            address->sha256.isEmpty()) {
            *code = UpdaterNs::DOWNLOAD_FAILED;
            *reason = tr("Refused \"%1\": firmware over plain http needs a #sha256= pin in "
                         "the catalogue.")
                          .arg(SafeText::address(address->url));
            qCDebug(lcRun) << "Refused unpinned http package address";
            return false;
        }
    }
    build->entryForLog = BuildCatalogue::forLog({entry}).first().join(QLatin1Char(' '));
    return true;
}
