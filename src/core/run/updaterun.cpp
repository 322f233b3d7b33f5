#include "updaterun.h"

#include "errorcodes.h"
#include "firmwarepackage.h"
#include "logging.h"
#include "versionreply.h"

#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace {

using namespace SensorUsb;

QString usbIdentity(quint16 productId)
{
    return QStringLiteral("%1:%2")
        .arg(VENDOR_ID, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'));
}

QString portNames(const QList<BootloaderPort> &ports)
{
    QStringList names;
    for (const BootloaderPort &port : ports)
        names.append(port.name);
    return names.join(QStringLiteral(", "));
}

struct Verdict
{
    bool ok = false;
    QString reason;
    FirmwarePackage package;
};

// Runs on the thread pool: reads only the file, once, for the check and for the flash.
Verdict inspectPackage(const QString &path, const QByteArray &sha256, int role)
{
    Verdict verdict;
    if (!sha256.isEmpty() && !FirmwarePackage::sha256Matches(path, sha256, &verdict.reason))
        return verdict;
    if (!FirmwarePackage::read(path, &verdict.package, &verdict.reason))
        return verdict;
    const QString held = verdict.package.kinds().join(QStringLiteral(", "));
    const bool bootloader = verdict.package.holds(QStringLiteral("bootloader")) ||
                            verdict.package.holds(QStringLiteral("softdevice_bootloader"));
    if (role == 1 && !bootloader) {
        verdict.reason = QCoreApplication::translate(
                             "UpdateRun", "it is to be flashed as the bootloader but holds no "
                                          "bootloader image (it holds: %1)")
                             .arg(held);
        return verdict;
    }
    if (role != 1 && !verdict.package.holds(QStringLiteral("application"))) {
        verdict.reason = QCoreApplication::translate(
                             "UpdateRun", "it is to be flashed as the application but holds no "
                                          "application image (it holds: %1)")
                             .arg(held);
        return verdict;
    }
    verdict.ok = true;
    return verdict;
}

} // namespace

UpdateRun::UpdateRun(const Seams &seams, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_seams(seams)
    , m_settings(settings)
{
    connect(&m_seams.sensor, &SensorLink::busChanged, this, [this]() {
        if (m_look)
            m_look();
    });
    connect(&m_seams.flasher, &Flasher::finished, this,
            [this](Flasher::Outcome outcome, const QString &reason) {
                if (flashing())
                    flashEnded(outcome, reason);
            });
    connect(&m_seams.flasher, &Flasher::progress, this,
            [this](const QString &image, qint64 done, qint64 total) {
                if (flashing() && total > 0)
                    emit progressChanged(int(qBound<qint64>(0, done * 100 / total, 100)), image);
            });
}

UpdateRun::~UpdateRun() = default;

QString UpdateRun::stepName(Step step)
{
    switch (step) {
    case Step::Checking:
        return QStringLiteral("checking");
    case Step::FetchingCatalogue:
        return QStringLiteral("fetching the catalogue");
    case Step::Downloading:
        return QStringLiteral("downloading");
    case Step::Restarting:
        return QStringLiteral("restarting");
    case Step::WaitingForBootloader:
        return QStringLiteral("waiting for the bootloader");
    case Step::FlashingBootloader:
        return QStringLiteral("flashing the bootloader");
    case Step::FlashingApplication:
        return QStringLiteral("flashing the application");
    case Step::WaitingForSensor:
        return QStringLiteral("waiting for the sensor");
    case Step::StoppingTool:
        return QStringLiteral("stopping the flasher");
    case Step::Finished:
        return QStringLiteral("finished");
    }
    return QString();
}

void UpdateRun::start(const QString &chosenPackage)
{
    m_chosenPackage = chosenPackage;
    m_seams.clock.after(m_settings.runTimeoutMs, this, [this]() { timedOut(); });
    enter(next());
}

QVector<UpdateRun::Step> UpdateRun::plan() const
{
    QVector<Step> steps{Step::Checking};
    if (m_chosenPackage.isEmpty())
        steps << Step::FetchingCatalogue << Step::Downloading;
    if (!m_inBootloader)
        steps << Step::Restarting << Step::WaitingForBootloader;
    // The old bootloader's port may linger until it resets: a new one is waited for.
    if (m_withBootloader)
        steps << Step::FlashingBootloader << Step::WaitingForBootloader;
    steps << Step::FlashingApplication << Step::WaitingForSensor;
    return steps;
}

UpdateRun::Step UpdateRun::next() const
{
    const QVector<Step> steps = plan();
    return m_position + 1 < steps.size() ? steps.at(m_position + 1) : Step::Finished;
}

// What the plan still writes from step from on ("bootloader", "application"): what a cut
// there leaves unfinished.
void UpdateRun::rememberLeftToWrite(int from)
{
    QStringList left;
    const QVector<Step> steps = plan();
    for (int i = qMax(0, from); i < steps.size(); ++i) {
        if (steps.at(i) == Step::FlashingBootloader)
            left.append(QStringLiteral("bootloader"));
        else if (steps.at(i) == Step::FlashingApplication)
            left.append(QStringLiteral("application"));
    }
    m_seams.memory.setUnfinished(m_identity, left);
}

bool UpdateRun::flashing() const
{
    return m_step == Step::FlashingBootloader || m_step == Step::FlashingApplication ||
           m_step == Step::StoppingTool;
}

// Every step is entered here, so that the run reads (and logs) as the sequence it is.
void UpdateRun::enter(Step step)
{
    if (m_step == Step::Finished)
        return;
    if (step != Step::StoppingTool && step != Step::Finished)
        ++m_position;
    m_step = step;
    // What the step before started ends here: a late answer to it finds no one.
    delete m_scope;
    m_scope = new QObject(this);
    m_look = nullptr;
    qCDebug(lcRun) << "Step:" << stepName(step);
    emit stepChanged(step);
    switch (step) {
    case Step::Checking:
        check();
        break;
    case Step::FetchingCatalogue:
        emit phaseChanged(UpdaterNs::PHASE_DOWNLOADING);
        fetchCatalogue();
        break;
    case Step::Downloading:
        emit phaseChanged(UpdaterNs::PHASE_DOWNLOADING);
        download();
        break;
    case Step::Restarting:
        emit phaseChanged(UpdaterNs::PHASE_RESTARTING);
        restart();
        break;
    case Step::WaitingForBootloader:
        emit phaseChanged(UpdaterNs::PHASE_RESTARTING);
        emit progressChanged(-1, QString());
        waitForBootloader();
        break;
    case Step::FlashingBootloader:
        emit phaseChanged(UpdaterNs::PHASE_UPDATING_BOOTLOADER);
        flash(step, m_blPackage);
        break;
    case Step::FlashingApplication:
        emit phaseChanged(UpdaterNs::PHASE_UPDATING_FIRMWARE);
        flash(step, m_appPackage);
        break;
    case Step::WaitingForSensor:
        emit phaseChanged(UpdaterNs::PHASE_CHECKING_SENSOR);
        emit progressChanged(-1, QString());
        waitForSensor();
        break;
    case Step::StoppingTool:
        m_seams.flasher.stop(m_settings.toolKillDelayMs);
        break;
    case Step::Finished:
        break;
    }
}

// --- checking ------------------------------------------------------------------------------

void UpdateRun::check()
{
    SensorLink &sensor = m_seams.sensor;
    sensor.scan();
    const QList<BootloaderPort> ports = sensor.bootloaderPorts();
    const int apps = sensor.appSensorCount();
    if (apps == 0 && ports.isEmpty()) {
        finish(UpdaterNs::NO_SENSOR);
        return;
    }
    qCDebug(lcRun) << "Update pod";

    // The firmware chosen for one sensor must never reach another.
    if (apps > 1 || (apps > 0 && !ports.isEmpty()) || ports.size() > 1) {
        qCDebug(lcRun) << "Several sensors connected";
        finish(UpdaterNs::SEVERAL_SENSORS,
               tr("%1 sensor(s) in application mode, bootloader port(s): %2")
                   .arg(apps)
                   .arg(ports.isEmpty() ? tr("none") : portNames(ports)));
        return;
    }
    if (apps == 0) {
        m_inBootloader = true;
        m_port = ports.first();
        m_identity.usbPath = m_port.usbPath;
        m_identity.serialNumber = m_port.serialNumber;
        // A bootloader knows no build name: the sensor's own, if it was read before.
        if (const SensorMemory::Sensor *known = m_seams.memory.find(m_identity)) {
            m_buildName = known->buildName;
            m_buildNameValid = true;
            m_unfinished = known->unfinished;
            qCInfo(lcRun) << "Known sensor in its bootloader:" << m_buildName << known->version
                          << "unfinished:" << m_unfinished;
        } else {
            m_buildName = sensor.buildName();
            m_buildNameValid = sensor.buildNameValid();
            qCInfo(lcRun) << "Unknown sensor in its bootloader: its build is a guess:"
                          << m_buildName;
        }
        checked();
        return;
    }
    m_identity = sensor.appSensor();
    // A link that failed at plug-in is tried again; a refused one ends the run at once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&sensor, &SensorLink::linkRetried, m_scope, [this, connection]() {
        disconnect(*connection);
        SensorLink &sensor = m_seams.sensor;
        if (!sensor.linkOpen() && isAccessError(sensor.linkError())) {
            finish(UpdaterNs::USB_ERROR_ACCESS, sensor.linkErrorName());
            return;
        }
        m_linkWasOpen = sensor.linkOpen();
        m_buildName = sensor.buildName();
        m_buildNameValid = sensor.buildNameValid();
        if (sensor.versionRead() && m_buildNameValid)
            m_seams.memory.remember(m_identity, m_buildName,
                                    VersionReply::versionText(m_seams.sensor.fwVersion()));
        checked();
    });
    sensor.retryLink();
}

void UpdateRun::checked()
{
    if (!m_chosenPackage.isEmpty()) {
        checkPackage(m_chosenPackage, QByteArray(), Role::Chosen,
                     [this](const FirmwarePackage &package) {
                         m_appPackage = package;
                         if (m_inBootloader)
                             qCDebug(lcRun) << "Device stuck in DFU";
                         else
                             qCDebug(lcRun) << "Updating with given update zip";
                         enter(next());
                     });
        return;
    }
    if (m_inBootloader)
        qCDebug(lcRun) << "Device stuck in DFU";
    else
        qCDebug(lcRun) << "BL and APP update";
    enter(next());
}

// --- catalogue and downloads ---------------------------------------------------------------

void UpdateRun::fetchCatalogue()
{
    m_seams.catalogue.request(m_scope, [this](bool ok, int code, const QString &reason) {
        if (!ok) {
            finish(code, reason);
            return;
        }
        // Without its reply the build name is not the sensor's: nothing to look up.
        if (!m_inBootloader && !m_seams.sensor.versionRead()) {
            finish(UpdaterNs::SENSOR_NOT_ANSWERING,
                   tr("The sensor did not answer its version request: %1")
                       .arg(m_seams.sensor.lastErrorName()));
            return;
        }
        int failure = UpdaterNs::SUCCESS;
        QString why;
        if (!m_seams.catalogue.select(m_buildName, m_buildNameValid, &m_build, &failure, &why)) {
            finish(failure, why);
            return;
        }
        m_lookedUpBuild = m_build.name;
        m_catalogueEntry = m_build.entryForLog;
        // A sensor already in its bootloader gets its application only, unless its bootloader
        // was what an earlier run left unwritten.
        m_withBootloader = !m_build.bootloader.url.isEmpty() &&
                           (!m_inBootloader || m_unfinished.contains(QLatin1String("bootloader")));
        if (m_inBootloader)
            qCDebug(lcRun) << "DL udpates";
        enter(next());
    });
}

void UpdateRun::download()
{
    Fetcher::Limits limits;
    limits.maxBytes = m_settings.packageMaxBytes;
    limits.stallTimeoutMs = m_settings.stallTimeoutMs;
    const auto watchJob = [this](FetchJob *job, Role role) {
        connect(job, &FetchJob::done, this, [this, job, role]() {
            job->deleteLater();
            if (role == Role::Bootloader) {
                emit blDownloaded();
                qCDebug(lcRun) << "downloaded bl";
            } else {
                emit appDownloaded();
            }
            downloaded(role);
        });
        connect(job, &FetchJob::failed, this, [this, job](int code, const QString &reason) {
            job->deleteLater();
            finish(code, reason);
        });
    };
    m_packagesToCheck = m_withBootloader ? 2 : 1;
    m_appJob = m_seams.fetcher.fetch(m_build.app.url, m_settings.appPackageFile, limits, this);
    watchJob(m_appJob, Role::Application);
    if (m_withBootloader) {
        m_blJob =
            m_seams.fetcher.fetch(m_build.bootloader.url, m_settings.blPackageFile, limits, this);
        watchJob(m_blJob, Role::Bootloader);
    }
    // Until the DFU command goes out, the run is for the sensor that was pressed for only.
    watch([this]() {
        if (!sensorHere()) {
            qCDebug(lcRun) << "Sensor left";
            finish(UpdaterNs::SENSOR_LEFT, tr("The sensor left while the update was downloaded."));
        }
    });
}

void UpdateRun::downloaded(Role role)
{
    const bool bootloader = role == Role::Bootloader;
    checkPackage(bootloader ? m_settings.blPackageFile : m_settings.appPackageFile,
                 bootloader ? m_build.bootloader.sha256 : m_build.app.sha256, role,
                 [this, bootloader](const FirmwarePackage &package) {
                     (bootloader ? m_blPackage : m_appPackage) = package;
                     if (--m_packagesToCheck > 0)
                         return;
                     if (m_inBootloader)
                         qCDebug(lcRun) << "Starting update";
                     enter(next());
                 });
}

// A package is flashed only when it is one (a zip whose manifest names files it holds), fits
// the role it is flashed in and, when pinned, has the pinned checksum. Checked on the thread
// pool: a large package must not hold the window.
void UpdateRun::checkPackage(const QString &path, const QByteArray &sha256, Role role,
                             std::function<void(const FirmwarePackage &)> then)
{
    auto *watcher = new QFutureWatcher<Verdict>(this);
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    connect(watcher, &QFutureWatcher<Verdict>::finished, m_scope,
            [this, watcher, path, then = std::move(then)]() {
                const Verdict verdict = watcher->result();
                if (!verdict.ok) {
                    qCDebug(lcRun) << "Package refused:" << path << verdict.reason;
                    finish(UpdaterNs::DOWNLOAD_FAILED,
                           tr("The package \"%1\" cannot be used: %2")
                               .arg(QDir::toNativeSeparators(path), verdict.reason));
                    return;
                }
                then(verdict.package);
            });
    watcher->setFuture(
        QtConcurrent::run(inspectPackage, path, sha256, int(role == Role::Bootloader)));
}

// Still the sensor the run started with: there, the same, its link not dropped.
bool UpdateRun::sensorHere()
{
    SensorLink &sensor = m_seams.sensor;
    sensor.scan();
    if (m_inBootloader)
        return sensor.bootloaderCount() > 0;
    if (sensor.appSensorCount() == 0)
        return false;
    if (sensor.appSensorCount() == 1 && !sensor.appSensor().matches(m_identity))
        return false;
    return !m_linkWasOpen || sensor.linkOpen();
}

// --- restart and the bootloader ------------------------------------------------------------

void UpdateRun::restart()
{
    SensorLink &sensor = m_seams.sensor;
    if (!sensorHere()) {
        qCDebug(lcRun) << "Sensor left";
        finish(UpdaterNs::SENSOR_LEFT, tr("The sensor left before its update started."));
        return;
    }
    if (sensor.appSensorCount() > 1) {
        qCDebug(lcRun) << "Several sensors connected";
        finish(UpdaterNs::SEVERAL_SENSORS,
               tr("%1 sensor(s) in application mode").arg(sensor.appSensorCount()));
        return;
    }
    // Ports listed now belong to someone else (or to nobody yet): never the target.
    m_stalePorts.clear();
    for (const BootloaderPort &port : sensor.bootloaderPorts())
        m_stalePorts.append(port.name);
    // From the DFU command on, a cut leaves the sensor in its bootloader with this to do.
    rememberLeftToWrite(m_position);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&sensor, &SensorLink::dfuCommandDone, m_scope,
                          [this, connection](bool sent, const QString &error) {
                              disconnect(*connection);
                              // A command that seems to fail may still have reached the sensor
                              // (it resets at once): the wait goes on, the error explains a
                              // bootloader that never comes.
                              if (!sent)
                                  m_dfuCommandError = error;
                              enter(next());
                          });
    sensor.sendDfuCommand();
}

// The bootloader ports that appeared since the stale ones were noted, and that may be this
// sensor's. A noted port stays stale until it has left the bus: a port that leaves and comes
// back under the same name is a new bootloader.
QList<BootloaderPort> UpdateRun::freshPorts()
{
    SensorLink &sensor = m_seams.sensor;
    sensor.scan();
    const QList<BootloaderPort> ports = sensor.bootloaderPorts();
    for (int i = m_stalePorts.size() - 1; i >= 0; --i) {
        bool listed = false;
        for (const BootloaderPort &port : ports)
            listed = listed || port.name == m_stalePorts.at(i);
        if (!listed)
            m_stalePorts.removeAt(i);
    }
    QList<BootloaderPort> fresh;
    for (const BootloaderPort &port : ports) {
        if (m_stalePorts.contains(port.name))
            continue;
        // On another USB port: another sensor's. Where the port's USB path is not known,
        // one that shows up while a sensor still runs its application is taken for another's
        // too; on our own port it is ours, even while the bus still lists our application.
        const bool known = !port.usbPath.isEmpty() && !m_identity.usbPath.isEmpty();
        const bool elsewhere = known && port.usbPath != m_identity.usbPath;
        if (elsewhere || (!known && sensor.appSensorCount() > 0)) {
            m_stalePorts.append(port.name);
            continue;
        }
        fresh.append(port);
    }
    return fresh;
}

void UpdateRun::waitForBootloader()
{
    qCDebug(lcRun) << "Waiting for the bootloader";
    m_deadline = m_seams.clock.now() + m_settings.bootloaderTimeoutMs;
    watch([this]() { lookForBootloader(); });
}

void UpdateRun::lookForBootloader()
{
    const QList<BootloaderPort> fresh = freshPorts();
    if (fresh.size() > 1) {
        qCDebug(lcRun) << "Several sensors connected";
        finish(UpdaterNs::SEVERAL_SENSORS,
               tr("Several bootloaders appeared: %1").arg(portNames(fresh)));
        return;
    }
    if (fresh.size() == 1) {
        useBootloader(fresh.first());
        return;
    }
    if (m_seams.clock.now() < m_deadline)
        return;
    qCDebug(lcRun) << "Bootloader not found";
    QString reason = tr("No bootloader serial port (USB %1) appeared within %2 s after the "
                        "DFU command.")
                         .arg(usbIdentity(DFU_PRODUCT_ID))
                         .arg(m_settings.bootloaderTimeoutMs / 1000.0);
    if (!m_dfuCommandError.isEmpty())
        reason += QLatin1Char(' ') + tr("The DFU command failed: %1").arg(m_dfuCommandError);
    finish(UpdaterNs::BOOTLOADER_NOT_FOUND, reason);
}

void UpdateRun::useBootloader(const BootloaderPort &port)
{
    qCDebug(lcRun) << "Bootloader port:" << port.name;
    m_port = port;
    if (!m_inBootloader && m_identity.usbPath.isEmpty())
        m_identity.usbPath = port.usbPath;
    if (m_settings.settleMs <= 0) {
        enter(next());
        return;
    }
    // After the pause the port is looked up again: the flasher gets the one that exists.
    m_look = nullptr;
    m_seams.clock.after(m_settings.settleMs, m_scope, [this]() {
        m_seams.sensor.scan();
        for (const BootloaderPort &port : m_seams.sensor.bootloaderPorts()) {
            if (port.name == m_port.name) {
                enter(next());
                return;
            }
        }
        qCDebug(lcRun) << "Bootloader port went:" << m_port.name;
        m_stalePorts.removeAll(m_port.name);
        watch([this]() { lookForBootloader(); });
    });
}

// --- flashing ------------------------------------------------------------------------------

void UpdateRun::flash(Step step, const FirmwarePackage &package)
{
    QString why;
    if (!stillOurs(&why)) {
        qCDebug(lcRun) << "Sensor left";
        finish(UpdaterNs::SENSOR_LEFT, why);
        return;
    }
    rememberLeftToWrite(m_position);
    // The port it is flashed through is stale from now on: the next bootloader (after a
    // bootloader flash) or a bootloader that comes back (after the application) is new.
    m_stalePorts.clear();
    for (const BootloaderPort &port : m_seams.sensor.bootloaderPorts())
        m_stalePorts.append(port.name);
    if (!m_stalePorts.contains(m_port.name))
        m_stalePorts.append(m_port.name);
    if (step == Step::FlashingApplication && !m_chosenPackage.isEmpty() && !m_inBootloader)
        qCDebug(lcRun) << m_port.name << m_chosenPackage;
    else if (step == Step::FlashingApplication && !m_withBootloader && !m_inBootloader)
        qCDebug(lcRun) << m_port.name << QString();
    else if (step == Step::FlashingApplication &&
             plan().mid(0, m_position).contains(Step::FlashingBootloader))
        qCDebug(lcRun) << "Starting app update";
    qCDebug(lcTool) << "Flashing" << package.path() << "through" << m_port.name << "with"
                    << m_seams.flasher.description();
    // The old bootloader may reset while the flasher still runs: keep the stale ports.
    watch([this]() { freshPorts(); });
    // The run outlives no flash, but the flasher outlives the run.
    m_seams.flasher.setPortFinder([run = QPointer<UpdateRun>(this)](const QString &) {
        return run ? run->portAfterReset() : QString();
    });
    m_seams.flasher.flash(package, m_port.name, m_settings.bootloaderTimeoutMs);
}

// Right before a flash: the port is still there, on this sensor's USB port, and, for a sensor
// that was in its bootloader from the start, with its serial number.
bool UpdateRun::stillOurs(QString *why)
{
    SensorLink &sensor = m_seams.sensor;
    sensor.scan();
    for (const BootloaderPort &port : sensor.bootloaderPorts()) {
        if (port.name != m_port.name)
            continue;
        const bool otherPlace = !port.usbPath.isEmpty() && !m_identity.usbPath.isEmpty() &&
                                port.usbPath != m_identity.usbPath;
        const bool otherSerial = m_inBootloader && !port.serialNumber.isEmpty() &&
                                 !m_identity.serialNumber.isEmpty() &&
                                 port.serialNumber != m_identity.serialNumber;
        if (!otherPlace && !otherSerial)
            return true;
        *why = tr("The bootloader on %1 is another sensor's (USB port %2), not the one this "
                  "update is for (USB port %3); nothing was written.")
                   .arg(port.name, port.usbPath, m_identity.usbPath);
        return false;
    }
    *why = tr("The bootloader port %1 went away before its update started; nothing was "
              "written.")
               .arg(m_port.name);
    return false;
}

// After an image that reset the chip, the bootloader comes back under a port of this
// sensor's that was not there before; from then on that port is the one flashed.
QString UpdateRun::portAfterReset()
{
    if (!flashing())
        return QString();
    const QList<BootloaderPort> fresh = freshPorts();
    if (fresh.size() != 1)
        return QString();
    qCDebug(lcRun) << "Bootloader port after its reset:" << fresh.first().name;
    m_port = fresh.first();
    m_stalePorts.append(m_port.name);
    return m_port.name;
}

void UpdateRun::flashEnded(Flasher::Outcome outcome, const QString &reason)
{
    if (m_step == Step::StoppingTool) {
        qCDebug(lcTool) << "Flasher stopped:" << outcome;
        finish(UpdaterNs::TIMEDOUT, tr("No result within %1 s; the flash was stopped.")
                                        .arg(m_settings.runTimeoutMs / 1000));
        return;
    }
    switch (outcome) {
    case Flasher::Outcome::Flashed:
        break;
    case Flasher::Outcome::Unconfirmed:
        // The sensor has the last word: the run goes on as after a flash.
        qCDebug(lcRun) << "Flash unconfirmed:" << reason;
        m_flashDoubt = reason;
        break;
    case Flasher::Outcome::Unanswered:
        finish(UpdaterNs::BOOTLOADER_UNEXPECTED, reason);
        return;
    case Flasher::Outcome::Rejected:
        finish(UpdaterNs::FIRMWARE_REJECTED, reason);
        return;
    case Flasher::Outcome::NotStarted:
        finish(UpdaterNs::TOOL_NOT_STARTED, reason);
        return;
    case Flasher::Outcome::Broken:
    case Flasher::Outcome::Stopped:
        finish(UpdaterNs::NRFUTIL_CRASH, reason);
        return;
    }
    if (m_step == Step::FlashingBootloader) {
        qCDebug(lcRun) << "Bl updated";
        rememberLeftToWrite(m_position + 1);
        enter(next());
        emit bootloaderUpdated();
        return;
    }
    qCDebug(lcRun) << "Update complete";
    enter(next());
}

// --- the sensor back -----------------------------------------------------------------------

// The flasher's word is not enough: the update counts once the same sensor runs its
// application again and has told its version.
void UpdateRun::waitForSensor()
{
    qCDebug(lcRun) << "Waiting for the sensor";
    m_deadline = m_seams.clock.now() + m_settings.sensorBackTimeoutMs;
    m_nextRetry = 0;
    connect(&m_seams.sensor, &SensorLink::linkRetried, m_scope, [this]() {
        m_retrying = false;
        lookForSensor();
    });
    watch([this]() { lookForSensor(); });
}

void UpdateRun::lookForSensor()
{
    if (m_step != Step::WaitingForSensor)
        return;
    SensorLink &sensor = m_seams.sensor;
    // A bootloader of ours that comes back means the new application did not start.
    const QList<BootloaderPort> fresh = freshPorts();
    if (!fresh.isEmpty()) {
        m_port = fresh.first();
        qCDebug(lcRun) << "Sensor not back";
        finish(UpdaterNs::SENSOR_NOT_BACK,
               tr("The sensor restarted into its bootloader (%1): the new application did not "
                  "start.")
                   .arg(fresh.first().name));
        return;
    }
    if (sensor.appSensorCount() == 1) {
        const SensorIdentity back = sensor.appSensor();
        if (!back.matches(m_identity)) {
            m_otherSensor = tr("Another sensor was plugged in (USB port %1).").arg(back.usbPath);
        } else if (sensor.versionRead()) {
            const QString name = sensor.buildName();
            if (!m_lookedUpBuild.isEmpty() &&
                name.compare(m_lookedUpBuild, Qt::CaseInsensitive) != 0) {
                qCDebug(lcRun) << "Sensor not back";
                finish(UpdaterNs::SENSOR_NOT_BACK,
                       tr("A sensor with the build \"%1\" came back, not \"%2\".")
                           .arg(name, m_lookedUpBuild));
                return;
            }
            qCDebug(lcRun) << "Sensor back";
            rememberLeftToWrite(m_position + 1);
            m_seams.memory.remember(back, name,
                                    VersionReply::versionText(m_seams.sensor.fwVersion()));
            finish(UpdaterNs::UPDATE_SUCCESS);
            return;
        } else if (!m_retrying && m_seams.clock.now() >= m_nextRetry) {
            // Opened once when it appears; a version request that went unanswered is asked
            // again once a second, a refused link is not hammered.
            m_nextRetry = m_seams.clock.now() + 1000;
            m_retrying = true;
            sensor.retryLink();
        }
    }
    if (m_seams.clock.now() < m_deadline)
        return;
    qCDebug(lcRun) << "Sensor not back";
    QString reason = tr("The sensor did not come back in application mode (USB %1) within "
                        "%2 s after the update.")
                         .arg(usbIdentity(APP_PRODUCT_ID))
                         .arg(m_settings.sensorBackTimeoutMs / 1000.0);
    if (sensor.appSensorCount() > 0 && sensor.appSensor().matches(m_identity) &&
        !sensor.lastErrorName().isEmpty())
        reason += QLatin1Char(' ') +
                  tr("It is on USB but did not answer: %1").arg(sensor.lastErrorName());
    if (!m_otherSensor.isEmpty())
        reason += QLatin1Char(' ') + m_otherSensor;
    finish(UpdaterNs::SENSOR_NOT_BACK, reason);
}

// --- polls, the run timeout and the end ----------------------------------------------------

void UpdateRun::watch(std::function<void()> look)
{
    m_look = std::move(look);
    m_look();
    schedule();
}

void UpdateRun::schedule()
{
    // Ends with the step's scope; a look that ended its step leaves the next step's polls alone.
    const QPointer<QObject> scope = m_scope;
    m_seams.clock.after(m_settings.pollIntervalMs, m_scope, [this, scope]() {
        if (!m_look)
            return;
        m_look();
        if (scope && m_look)
            schedule();
    });
}

void UpdateRun::timedOut()
{
    if (m_step == Step::Finished || m_step == Step::StoppingTool)
        return;
    qCInfo(lcRun) << "Timed out";
    if (flashing() && m_seams.flasher.isRunning()) {
        // Reported once the flasher has ended, so that no new run can start while it still
        // writes to the bootloader.
        enter(Step::StoppingTool);
        return;
    }
    finish(UpdaterNs::TIMEDOUT, tr("No result within %1 s.").arg(m_settings.runTimeoutMs / 1000));
}

void UpdateRun::finish(int code, const QString &reason)
{
    if (m_step == Step::Finished)
        return;
    m_step = Step::Finished;
    m_look = nullptr;
    delete m_scope;
    // Downloads still in flight are cancelled (the old files stay); later, since this may run
    // inside one of their own signals.
    for (FetchJob *job : {m_appJob.data(), m_blJob.data()}) {
        if (job) {
            job->disconnect(this);
            job->deleteLater();
        }
    }
    QString why = reason;
    if (!m_flashDoubt.isEmpty() && code != UpdaterNs::UPDATE_SUCCESS)
        why += QLatin1Char('\n') +
               tr("The flasher did not hear the bootloader's last answer: %1").arg(m_flashDoubt);
    qCDebug(lcRun) << "Step:" << stepName(Step::Finished) << code;
    if (!why.isEmpty())
        qCDebug(lcRun) << "Reason:" << why;
    emit stepChanged(Step::Finished);
    emit finished(code, why);
}
