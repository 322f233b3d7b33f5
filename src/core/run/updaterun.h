#pragma once

#include "cataloguesource.h"
#include "fetcher.h"
#include "flasher.h"
#include "runclock.h"
#include "sensorlink.h"
#include "sensormemory.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

// One update run, from the press of "Update Sensor" to its one outcome, for one sensor. It
// goes through its steps in order and talks to the world only through its seams.
class UpdateRun : public QObject
{
    Q_OBJECT
public:
    enum class Step {
        Checking,             // which sensor, in which mode, its link
        FetchingCatalogue,    // the catalogue, when the run has none yet
        Downloading,          // the packages, each checked before the sensor is touched
        Restarting,           // the DFU command
        WaitingForBootloader, // a new bootloader port of this sensor
        FlashingBootloader,
        FlashingApplication,
        WaitingForSensor, // the same sensor back in application mode, telling its version
        StoppingTool,     // the run timed out while flashing: the flasher is being ended
        Finished,
    };
    Q_ENUM(Step)

    struct Seams
    {
        SensorLink &sensor;
        Flasher &flasher;
        Fetcher &fetcher;
        CatalogueSource &catalogue;
        RunClock &clock;
        SensorMemory &memory;
    };

    struct Settings
    {
        int pollIntervalMs = 100;        // how often the bus is looked at while waiting
        int bootloaderTimeoutMs = 15000; // for the bootloader to appear, and to answer
        int settleMs = 0;                // pause after a port appeared, before it is used
        int sensorBackTimeoutMs = 20000; // for the sensor to come back after the last flash
        int toolKillDelayMs = 3000;      // a stopped flasher is ended forcibly after this
        int runTimeoutMs = 300000;       // the whole run
        int stallTimeoutMs = 30000;      // a download that receives nothing
        qint64 packageMaxBytes = 64 * 1024 * 1024;
        QString appPackageFile;
        QString blPackageFile;
    };

    UpdateRun(const Seams &seams, const Settings &settings, QObject *parent = nullptr);
    ~UpdateRun() override;

    // Starts the run: online when chosenPackage is empty, else that package. A sensor found in
    // its bootloader is looked up in the memory: a known one gets its own build, and what was
    // left unfinished of its last update.
    void start(const QString &chosenPackage);

    Step step() const { return m_step; }
    // The catalogue entry the run used (no secrets in it), empty when none.
    const QString &catalogueEntry() const { return m_catalogueEntry; }
    static QString stepName(Step step);

signals:
    void stepChanged(UpdateRun::Step step);
    void phaseChanged(int phase);
    // Per cent of the current package's bytes, and which image; -1 when there is no measure.
    void progressChanged(int percent, QString image);
    void appDownloaded();
    void blDownloaded();
    void bootloaderUpdated();
    // The one outcome: a result code of UpdaterNs::ErrorCodes and, for a failure, why.
    void finished(int code, QString reason);

private:
    enum class Role { Application, Bootloader, Chosen };

    // The steps this run goes through, from what it knows so far (its sensor's mode, its
    // memory, the catalogue entry); the steps up to the current one never change.
    QVector<Step> plan() const;
    Step next() const;
    bool flashing() const;
    void rememberLeftToWrite(int from);
    void enter(Step step);
    void check();
    void checked();
    void fetchCatalogue();
    void download();
    void downloaded(Role role);
    void restart();
    void waitForBootloader();
    void lookForBootloader();
    void useBootloader(const BootloaderPort &port);
    void flash(Step step, const FirmwarePackage &package);
    bool stillOurs(QString *why);
    QString portAfterReset();
    void flashEnded(Flasher::Outcome outcome, const QString &reason);
    void waitForSensor();
    void lookForSensor();
    void timedOut();
    void finish(int code, const QString &reason = QString());

    // The polls of the step now running: look now, then every poll interval and at every
    // hot-plug event until the step changes.
    void watch(std::function<void()> look);
    void schedule();
    bool sensorHere();
    QList<BootloaderPort> freshPorts();
    void checkPackage(const QString &path, const QByteArray &sha256, Role role,
                      std::function<void(const FirmwarePackage &)> then);

    Seams m_seams;
    Settings m_settings;
    Step m_step = Step::Checking;
    int m_position = -1; // of the current step in the plan
    // Owns what the current step started (its connections, timers, waits): it ends with it.
    QPointer<QObject> m_scope;
    std::function<void()> m_look;

    QString m_chosenPackage;

    // The sensor this run is for.
    SensorIdentity m_identity;
    bool m_inBootloader = false; // it was in its bootloader when the run started
    QStringList m_unfinished;    // what its last update left to be written, when known
    bool m_linkWasOpen = false;
    QString m_buildName; // as the sensor told it (or its bootloader's remembered build)
    bool m_buildNameValid = true;
    QString m_lookedUpBuild; // the catalogue entry's name, once one was selected

    CatalogueSource::Build m_build;
    QString m_catalogueEntry;
    bool m_withBootloader = false;
    int m_packagesToCheck = 0;
    FirmwarePackage m_appPackage; // read and checked, as it is flashed
    FirmwarePackage m_blPackage;
    QPointer<FetchJob> m_appJob;
    QPointer<FetchJob> m_blJob;

    BootloaderPort m_port; // the port now flashed, or about to be
    QStringList m_stalePorts;
    QString m_dfuCommandError;
    qint64 m_deadline = 0;
    QString m_flashDoubt; // the flasher never heard the last answer: why, for a failure after
    bool m_retrying = false;
    qint64 m_nextRetry = 0;
    QString m_otherSensor; // what came back instead of ours, for the reason
};
