#pragma once

#include "buildcatalogue.h"
#include "fetcher.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The build catalogue from the firmware server: fetched at start and again when a run needs
// it and has none, parsed, searched, and the rule of which package addresses may be used.
class CatalogueSource : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MAX_BYTES = 1024 * 1024;
    static constexpr int DEFAULT_TOTAL_TIMEOUT_MS = 60000;

    // The catalogue of url, stored in file while it is parsed.
    CatalogueSource(Fetcher &fetcher, const QString &url, const QString &file,
                    QObject *parent = nullptr);

    void setStallTimeout(int ms) { m_stallTimeout = ms; }
    void setTotalTimeout(int ms) { m_totalTimeout = ms; }

    // Starts a fetch unless one is under way.
    void fetch();
    bool isFetching() const { return m_job != nullptr; }
    const QVector<QStringList> &entries() const { return m_entries; }

    // Calls back once a catalogue is here: at once when one is, after the fetch under way,
    // or after a fresh fetch. When the fetch it waited for fails, it fetches once more
    // before it gives up. Never called back once context is gone.
    using Answer = std::function<void(bool ok, int code, const QString &reason)>;
    void request(QObject *context, Answer answer);

    // What a run needs from the entry of one build.
    struct Build
    {
        QString name;
        BuildCatalogue::PackageAddress app;
        BuildCatalogue::PackageAddress bootloader; // empty url: the build has none
        QString entryForLog;                       // the entry with no secret in it
    };
    // The entry for a build name as the sensor told it; false with the code and reason to
    // report: no entry, or an address that is not safe to flash from.
    bool select(const QString &buildName, bool nameValid, Build *build, int *code,
                QString *reason) const;

signals:
    // A fetch has ended: parsed (ok) or failed.
    void loaded(bool ok);

private:
    void finished(bool ok, int code, const QString &reason);

    Fetcher &m_fetcher;
    QString m_url;
    QString m_file;
    int m_stallTimeout = 30000;
    int m_totalTimeout = DEFAULT_TOTAL_TIMEOUT_MS;
    QPointer<FetchJob> m_job;
    QVector<QStringList> m_entries;
    struct Waiter
    {
        QPointer<QObject> context;
        Answer answer;
        int triesLeft;
    };
    QVector<Waiter> m_waiters;
};
