#include "updater.h"

#include "buildcatalogue.h"
#include "diagnostics.h"
#include "filedownloader.h"
#include "nrfutilwrapper.h"
#include "packagecheck.h"
#include "safetext.h"
#include "updaterconstants.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <memory>

using namespace UpdaterConstants;

namespace {
// Refused (-3) or held by another program (-6): the user has to act, so both get the access
// dialog; the libusb name tells which words it shows.
bool isAccessError(int libusbError)
{
    return libusbError == -3 || libusbError == -6;
}

// What a failed download ends a run with: a file that could not be stored is this
// computer's fault, anything else the download's.
int downloadFailureCode(const FileDownloader *downloader)
{
    return downloader->failure() == FileDownloader::Failure::LocalFile ? UpdaterNs::FILE_NOT_SAVED
                                                                       : UpdaterNs::DOWNLOAD_FAILED;
}
} // namespace

// The state of one update run. Every handler of a run uses it as its context object, so
// ending the run (deleting it) drops all of them at once, however the run ended.
class UpdateRun : public QObject
{
public:
    bool waitingForCatalogue = false;
    bool bootloader = false; // a bootloader package is flashed before the application
    bool appReady = false;
    bool blReady = false;
    bool dfuCommandSent = false;
    bool stoppingTool = false; // timed out: the tool is being ended before the report
    QString dfuCommandError;   // why the DFU command could not be sent, for the detail
    // Bootloader ports that were listed before the sensor was restarted, and have not left
    // since: never the target. Kept up to date by portWatch while the restart runs.
    QStringList stalePorts;
    QTimer *portWatch = nullptr;
    // SHA-256 pins of the catalogue entry's packages (empty: none).
    QByteArray appSha256;
    QByteArray blSha256;
};

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    // usbError carries the code typed; QML and queued receivers need the type registered.
    qRegisterMetaType<UpdaterNs::ErrorCodes>();
    QDir().mkpath(downloadDir());
    downloadBuildList();
    connect(&m_sensor, &Sensor::usbRawError, this, &Updater::handleUsbRawErrors);
    connect(&m_sensor, &Sensor::updateFirmVer, this, &Updater::deviceFwVersion);
    // Connected once for the object's life: one expiry, one report.
    connect(&m_updateTimer, &QTimer::timeout, this, &Updater::runTimedOut);
}

Updater::~Updater()
{
    delete m_run;
}

QString Updater::websiteUrl() const
{
    return UpdaterConstants::websiteUrl();
}

bool Updater::usbAvailable() const
{
    return m_sensor.usbAvailable();
}

QString Updater::usbInitError() const
{
    return m_sensor.usbInitError();
}

QString Updater::qtVersion() const
{
    return QString::fromLatin1(qVersion());
}

QString Updater::libusbVersion() const
{
    return UsbDevice::libusbVersion();
}

bool Updater::saveDiagnostics(QString urlString)
{
    return writeDiagnostics(urlString, false).isEmpty();
}

bool Updater::fileExists(QString urlString)
{
    return Diagnostics::wouldReplace(handleFileChosen(urlString));
}

QString Updater::writeDiagnostics(QString urlString, bool replace)
{
    Diagnostics::Facts facts;
    facts.appVersion = QCoreApplication::applicationVersion();
    facts.qtVersion = qtVersion();
    facts.libusbVersion = libusbVersion();
    facts.operatingSystem = QSysInfo::prettyProductName() + QStringLiteral(" (") +
                            QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion() +
                            QLatin1Char(' ') + QSysInfo::currentCpuArchitecture() +
                            QLatin1Char(')');
    facts.settings = {{QStringLiteral("ORVIK_FIRMWARE_HOST"), firmwareHost()},
                      {QStringLiteral("ORVIK_WEBSITE_URL"), UpdaterConstants::websiteUrl()},
                      {QStringLiteral("ORVIK_DFU_TOOL"), dfuToolProgram()},
                      {QStringLiteral("Catalogue"), buildListUrl()},
                      {QStringLiteral("Download folder"), QDir(downloadDir()).absolutePath()}};
    const QByteArray version = m_sensor.fwVersion();
    if (version.size() == 3)
        facts.sensorVersion = QStringLiteral("%1.%2.%3")
                                  .arg(quint8(version.at(0)))
                                  .arg(quint8(version.at(1)))
                                  .arg(quint8(version.at(2)));
    facts.buildName = m_sensor.buildName();
    facts.catalogueEntry = m_catalogueEntry;

    const QString path = handleFileChosen(urlString);
    QString error;
    if (!Diagnostics::writeReport(path, Diagnostics::report(facts), replace, &error)) {
        qDebug().noquote() << error;
        return error;
    }
    return QString();
}

void Updater::setDownloadStallTimeout(int ms)
{
    m_stallTimeout = ms;
    if (m_catalogueDownload)
        m_catalogueDownload->setStallTimeout(ms);
}

void Updater::setPhase(int phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

bool Updater::checkPodConnected()
{
    return m_sensor.checkConnection();
}

void Updater::handleUsbRawErrors(int error, QString error_name)
{
    qDebug() << error_name;
    if (isAccessError(error)) {
        emit usbError(UpdaterNs::USB_ERROR_ACCESS, error_name);
    } else if (error == 0 || error == -1 || error == -2 || (error <= -4 && error >= -12) ||
               error == -99) {
        emit usbError(UpdaterNs::USB_GENERAL_ERROR, error_name);
    }
}

QString Updater::handleFileChosen(QString urlString)
{
    const QUrl url(urlString, QUrl::TolerantMode);
    if (url.isLocalFile())
        return QDir::toNativeSeparators(url.toLocalFile());
    return urlString;
}

// --- build catalogue ----------------------------------------------------------------------

void Updater::downloadBuildList()
{
    qDebug() << "Dl builds";
    m_buildListLoading = true;
    auto *downloader = makeDownloader(CATALOGUE_MAX_BYTES);
    m_catalogueDownload = downloader;
    downloader->download(buildListUrl(), buildListFile());
    connect(downloader, &FileDownloader::fileDownloaded, this, &Updater::parseBuildList);
    connect(downloader, &FileDownloader::fileDownloaderError, this,
            [this, downloader](const QString &error) {
                m_buildListLoading = false;
                m_buildListError = error;
                m_buildListFailure = downloadFailureCode(downloader);
                emit buildListLoaded(false);
            });
    connect(downloader, &FileDownloader::fileDownloaded, downloader, &QObject::deleteLater);
    connect(downloader, &FileDownloader::fileDownloaderError, downloader, &QObject::deleteLater);
}

void Updater::parseBuildList()
{
    QFile file(buildListFile());
    if (file.open(QIODevice::ReadOnly)) {
        m_appBuilds = BuildCatalogue::parse(file);
        file.close();
    }
    file.remove();
    qDebug() << "App builds:" << BuildCatalogue::forLog(m_appBuilds);
    m_buildListLoading = false;
    emit buildListLoaded(true);
}

// Starts the downloads of the entry that matches the sensor's build name. Fails with the
// code and reason to report: no entry, or an address that is not safe to flash from. The
// bootloader package is fetched only when it is to be flashed.
bool Updater::selectBuild(bool withBootloader, int *failure, QString *reason)
{
    const QString buildName = m_sensor.buildName();
    qDebug() << "Sensor buildname: " << buildName;
    const QStringList *match =
        BuildCatalogue::find(m_appBuilds, buildName, m_sensor.buildNameValid());
    if (!match) {
        *failure = UpdaterNs::INVALID_BUILD_NAME;
        *reason = m_sensor.buildNameValid()
                      ? tr("The catalogue has no entry for the build \"%1\".").arg(buildName)
                      : tr("The sensor's build name is not valid text.");
        return false;
    }
    const QStringList entry = *match;
    const bool bootloader = BuildCatalogue::hasBootloader(entry);
    const BuildCatalogue::PackageAddress app = BuildCatalogue::packageAddress(entry.at(1));
    const BuildCatalogue::PackageAddress bl =
        bootloader ? BuildCatalogue::packageAddress(entry.at(2)) : BuildCatalogue::PackageAddress();
    for (const BuildCatalogue::PackageAddress *address : {&app, &bl}) {
        // Anyone on the path can replace firmware fetched in the clear, unless it is pinned.
        if (address->url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 &&
            address->sha256.isEmpty()) {
            *failure = UpdaterNs::DOWNLOAD_FAILED;
            *reason = tr("Refused \"%1\": firmware over plain http needs a #sha256= pin in "
                         "the catalogue.")
                          .arg(SafeText::address(address->url));
            qDebug() << "Refused unpinned http package address";
            return false;
        }
    }
    m_catalogueEntry = BuildCatalogue::forLog({entry}).first().join(QLatin1Char(' '));
    m_sensor.m_blUpdateNeeded = bootloader;
    m_run->appSha256 = app.sha256;
    m_run->blSha256 = bl.sha256;
    downloadApp(app.url);
    if (bootloader && withBootloader)
        downloadBl(bl.url);
    return true;
}

FileDownloader *Updater::makeDownloader(qint64 maxBytes) const
{
    auto *downloader = new FileDownloader();
    downloader->setMaxBytes(maxBytes);
    downloader->setStallTimeout(m_stallTimeout);
    return downloader;
}

void Updater::downloadApp(QUrl url)
{
    auto *downloader = makeDownloader(m_packageMaxBytes);
    downloader->download(url, appPackageFile());
    watchDownload(downloader, &Updater::appDownloaded);
}

void Updater::downloadBl(QUrl url)
{
    auto *downloader = makeDownloader(m_packageMaxBytes);
    downloader->download(url, blPackageFile());
    watchDownload(downloader, &Updater::blDownloaded);
}

// A package is flashed only when it is one (a zip whose manifest names files it holds) and,
// when the catalogue pins it, has the pinned checksum. Otherwise the run ends here, with the
// sensor left as it is; true then.
bool Updater::refusePackage(const QString &path, const QByteArray &sha256)
{
    QString problem;
    if ((sha256.isEmpty() || PackageCheck::sha256Matches(path, sha256, &problem)) &&
        PackageCheck::check(path, &problem))
        return false;
    qDebug() << "Package refused:" << path << problem;
    finishRun(
        UpdaterNs::DOWNLOAD_FAILED,
        tr("The package \"%1\" cannot be used: %2").arg(QDir::toNativeSeparators(path), problem));
    return true;
}

void Updater::watchDownload(FileDownloader *downloader, void (Updater::*done)())
{
    UpdateRun *run = m_run;
    Q_ASSERT(run);
    connect(downloader, &FileDownloader::fileDownloaded, run, [this, run, done]() {
        if (run == m_run)
            emit(this->*done)();
    });
    connect(downloader, &FileDownloader::fileDownloaderError, run,
            [this, run, downloader](const QString &error) {
                if (run != m_run)
                    return;
                finishRun(downloadFailureCode(downloader), error);
            });
    connect(downloader, &FileDownloader::fileDownloaded, downloader, &QObject::deleteLater);
    connect(downloader, &FileDownloader::fileDownloaderError, downloader, &QObject::deleteLater);
    // A run that ends cancels what it still downloads.
    connect(run, &QObject::destroyed, downloader, &QObject::deleteLater);
}

// --- update runs ---------------------------------------------------------------------------

void Updater::updatePod(QString updateFilePath)
{
    if (m_run) {
        // One run, and so one flash, at a time; the running one will report.
        qDebug() << "An update is already running";
        return;
    }
    QStringList ports;
    const bool connected = m_sensor.checkConnection(&ports);
    if (!connected && ports.isEmpty()) {
        emit updateInfo(UpdaterNs::NO_SENSOR);
        return;
    }
    qDebug() << "Update pod";

    // The firmware chosen for one sensor must never reach another.
    const int apps = m_sensor.appSensorCount();
    if (apps > 1 || (apps > 0 && !ports.isEmpty()) || ports.size() > 1) {
        qDebug() << "Several sensors connected";
        report(UpdaterNs::SEVERAL_SENSORS,
               tr("%1 sensor(s) in application mode, bootloader port(s): %2")
                   .arg(apps)
                   .arg(ports.isEmpty() ? tr("none") : ports.join(QStringLiteral(", "))));
        return;
    }
    // A link that failed at plug-in is tried again; a refused one ends the run at once.
    if (apps == 1 && !m_sensor.retryLink()) {
        if (isAccessError(m_sensor.linkError())) {
            report(UpdaterNs::USB_ERROR_ACCESS, m_sensor.linkErrorName());
            return;
        }
    }

    auto *run = new UpdateRun();
    m_run = run;
    m_updateTimer.start(m_runTimeout);
    const QString startPort = ports.value(0);

    if (!updateFilePath.isEmpty() && refusePackage(updateFilePath, QByteArray()))
        return;

    if (!startPort.isEmpty()) {
        qDebug() << "Device stuck in DFU";
        if (!updateFilePath.isEmpty())
            startToolRun(updateFilePath, startPort, false);
        else
            startOnlineRun(startPort);
    } else if (!updateFilePath.isEmpty()) {
        qDebug() << "Updating with given update zip";
        restartIntoBootloader([this, updateFilePath](const QString &port) {
            qDebug() << port << updateFilePath;
            startToolRun(updateFilePath, port, false);
        });
    } else {
        qDebug() << "BL and APP update";
        startOnlineRun(QString());
    }
}

void Updater::startOnlineRun(const QString &startPort)
{
    UpdateRun *run = m_run;
    setPhase(UpdaterNs::PHASE_DOWNLOADING);
    if (!m_appBuilds.isEmpty()) {
        continueOnlineRun(startPort);
        return;
    }
    // No catalogue (the fetch at start-up failed or has not ended yet): wait for a fresh one.
    run->waitingForCatalogue = true;
    connect(this, &Updater::buildListLoaded, run, [this, run, startPort](bool ok) {
        if (run != m_run || !run->waitingForCatalogue)
            return;
        run->waitingForCatalogue = false;
        if (ok)
            continueOnlineRun(startPort);
        else
            finishRun(m_buildListFailure, m_buildListError);
    });
    if (!m_buildListLoading)
        downloadBuildList();
}

void Updater::continueOnlineRun(const QString &startPort)
{
    UpdateRun *run = m_run;
    const bool stuckInDfu = !startPort.isEmpty();
    // Without its reply the build name is not the sensor's: nothing to look up.
    if (!stuckInDfu && !m_sensor.versionRead()) {
        finishRun(
            UpdaterNs::SENSOR_NOT_ANSWERING,
            tr("The sensor did not answer its version request: %1").arg(m_sensor.lastErrorName()));
        return;
    }
    int failure = UpdaterNs::SUCCESS;
    QString reason;
    if (!selectBuild(!stuckInDfu, &failure, &reason)) {
        finishRun(failure, reason);
        return;
    }

    if (stuckInDfu) {
        // The bootloader is already waiting: flash the application through the port found
        // at the start.
        qDebug() << "DL udpates";
        connect(this, &Updater::appDownloaded, run, [this, run, startPort]() {
            if (run != m_run || refusePackage(appPackageFile(), run->appSha256))
                return;
            qDebug() << "Starting update";
            startToolRun(appPackageFile(), startPort, false);
        });
        return;
    }

    // Restart the sensor into its bootloader only once every package it needs is here.
    run->bootloader = m_sensor.m_blUpdateNeeded;
    connect(this, &Updater::appDownloaded, run, [this, run]() {
        if (run != m_run || refusePackage(appPackageFile(), run->appSha256))
            return;
        run->appReady = true;
        flashWhenReady();
    });
    if (run->bootloader) {
        connect(this, &Updater::blDownloaded, run, [this, run]() {
            if (run != m_run)
                return;
            qDebug() << "downloaded bl";
            if (refusePackage(blPackageFile(), run->blSha256))
                return;
            run->blReady = true;
            flashWhenReady();
        });
    }
}

void Updater::flashWhenReady()
{
    UpdateRun *run = m_run;
    if (!run->appReady || (run->bootloader && !run->blReady) || run->dfuCommandSent)
        return;
    run->dfuCommandSent = true;
    restartIntoBootloader([this, run](const QString &port) {
        if (run->bootloader) {
            startToolRun(blPackageFile(), port, true);
        } else {
            qDebug() << port << QString();
            startToolRun(appPackageFile(), port, false);
        }
    });
}

// Sends the DFU command and waits for the bootloader that it starts.
void Updater::restartIntoBootloader(const std::function<void(const QString &)> &flash)
{
    UpdateRun *run = m_run;
    setPhase(UpdaterNs::PHASE_RESTARTING);
    // Ports listed now belong to someone else (or to nobody yet): never the target.
    watchPorts();
    // A command that seems to fail may still have reached the sensor (it resets at once),
    // so the wait runs anyway; the error explains a bootloader that never comes.
    if (!m_sensor.sendDfuCommand())
        run->dfuCommandError = m_sensor.lastErrorName();
    waitForBootloader(flash);
}

// Starts keeping the run's stale ports: those listed now, until each has left the bus. A port
// that leaves and comes back under the same name is the new bootloader, not the old one.
void Updater::watchPorts()
{
    UpdateRun *run = m_run;
    run->stalePorts = m_sensor.dfuPorts();
    if (!run->portWatch) {
        run->portWatch = new QTimer(run);
        run->portWatch->setInterval(m_portPollInterval);
        connect(run->portWatch, &QTimer::timeout, run, [this, run]() {
            if (run == m_run)
                freshPorts();
        });
    }
    run->portWatch->start();
}

// The bootloader ports that appeared since watchPorts().
QStringList Updater::freshPorts()
{
    UpdateRun *run = m_run;
    const QStringList ports = m_sensor.dfuPorts();
    QStringList &stale = run->stalePorts;
    for (int i = stale.size() - 1; i >= 0; --i) {
        if (!ports.contains(stale.at(i)))
            stale.removeAt(i);
    }
    QStringList fresh;
    for (const QString &port : ports) {
        if (stale.contains(port))
            continue;
        // Ours has not left application mode yet: a bootloader that shows up now is
        // another sensor's.
        if (m_sensor.appSensorCount() > 0)
            stale.append(port);
        else
            fresh.append(port);
    }
    return fresh;
}

// Calls look every poll interval while the run lasts, until it returns true (done) or the
// deadline passes (then expired).
void Updater::pollUntil(int deadlineMs, const std::function<bool()> &look,
                        const std::function<void()> &expired)
{
    UpdateRun *run = m_run;
    const QDeadlineTimer deadline(deadlineMs);
    auto *poll = new QTimer(run);
    poll->setInterval(m_portPollInterval);
    connect(poll, &QTimer::timeout, run, [this, run, poll, deadline, look, expired]() {
        if (run != m_run)
            return;
        if (look()) {
            poll->stop();
        } else if (deadline.hasExpired()) {
            poll->stop();
            expired();
        }
    });
    poll->start();
}

namespace {
QString usbIdentity(quint16 productId)
{
    return QStringLiteral("%1:%2")
        .arg(Sensor::VENDOR_ID, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'));
}
} // namespace

// Looks for the new bootloader's port until the deadline.
void Updater::waitForBootloader(const std::function<void(const QString &)> &flash)
{
    UpdateRun *run = m_run;
    qDebug() << "Waiting for the bootloader";
    // From here this wait keeps the stale ports itself.
    if (run->portWatch)
        run->portWatch->stop();
    const auto look = [this, run, flash]() {
        const QStringList fresh = freshPorts();
        if (fresh.size() > 1) {
            qDebug() << "Several sensors connected";
            finishRun(UpdaterNs::SEVERAL_SENSORS,
                      tr("Several bootloaders appeared: %1").arg(fresh.join(QStringLiteral(", "))));
            return true;
        }
        if (fresh.isEmpty())
            return false;
        const QString port = fresh.first();
        qDebug() << "Bootloader port:" << port;
        // Give the new port a moment before the tool opens it.
        QTimer::singleShot(m_settleTime, run, [this, run, port, flash]() {
            if (run == m_run)
                flash(port);
        });
        return true;
    };
    const auto expired = [this, run]() {
        qDebug() << "Bootloader not found";
        QString reason = tr("No bootloader serial port (USB %1) appeared within %2 s after the "
                            "DFU command.")
                             .arg(usbIdentity(Sensor::DFU_PRODUCT_ID))
                             .arg(m_bootloaderTimeout / 1000.0);
        if (!run->dfuCommandError.isEmpty())
            reason += QLatin1Char(' ') + tr("The DFU command failed: %1").arg(run->dfuCommandError);
        finishRun(UpdaterNs::BOOTLOADER_NOT_FOUND, reason);
    };
    pollUntil(m_bootloaderTimeout, look, expired);
}

void Updater::startToolRun(const QString &packagePath, const QString &port, bool bootloader)
{
    const QPointer<UpdateRun> run(m_run);
    setPhase(bootloader ? UpdaterNs::PHASE_UPDATING_BOOTLOADER
                        : UpdaterNs::PHASE_UPDATING_FIRMWARE);
    if (run) {
        if (bootloader) {
            // The bootloader resets after its flash, maybe before the tool has ended: watch
            // from now on, so that its new port is told from the old one whenever it comes.
            watchPorts();
        } else if (run->portWatch) {
            run->portWatch->stop();
        }
    }
    auto *runner = new NrfUtilWrapper();
    m_tool = runner;
    connect(runner, &NrfUtilWrapper::updateCompleted, this,
            [this, run, runner, bootloader](int exitCode, QProcess::ExitStatus exitStatus) {
                toolRunCompleted(run, runner, bootloader, exitCode, exitStatus);
            });
    // Before startUpdate, so that an immediate answer (no port) also frees the runner.
    connect(runner, &NrfUtilWrapper::updateCompleted, runner, &QObject::deleteLater);
    runner->startUpdate(packagePath, port);
}

void Updater::toolRunCompleted(UpdateRun *run, NrfUtilWrapper *runner, bool bootloader,
                               int exitCode, QProcess::ExitStatus exitStatus)
{
    if (!run || run != m_run) {
        // Never a report of a run that is over: the window may be showing the next one.
        qDebug() << "DFU tool of an ended run finished:" << exitCode << exitStatus;
        return;
    }
    if (run->stoppingTool) {
        qDebug() << "DFU tool stopped:" << exitCode << exitStatus;
        finishRun(UpdaterNs::TIMEDOUT,
                  tr("No result within %1 s; the DFU tool was stopped.").arg(m_runTimeout / 1000));
        return;
    }
    if (runner->failedToStart()) {
        finishRun(UpdaterNs::TOOL_NOT_STARTED,
                  tr("Cannot start the DFU tool \"%1\" (the setting ORVIK_DFU_TOOL names it): %2")
                      .arg(dfuToolProgram(), runner->errorString()));
        return;
    }
    m_toolOutput = runner->lastLines(5);
    m_toolExit = exitStatus == QProcess::NormalExit
                     ? tr("The DFU tool exited with code %1.").arg(exitCode)
                     : tr("The DFU tool crashed.");
    if (bootloader)
        handleBlUpdateCompleted(exitCode, exitStatus);
    else
        handleUpdateCompleted(exitCode, exitStatus);
}

QString Updater::toolFailure() const
{
    return m_toolOutput.isEmpty() ? m_toolExit : m_toolExit + QLatin1Char('\n') + m_toolOutput;
}

void Updater::handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        finishRun(UpdaterNs::NRFUTIL_CRASH, toolFailure());
        return;
    }
    qDebug() << "Bl updated";
    if (m_run) {
        // The old bootloader's port may linger until it resets: the new one is the target.
        setPhase(UpdaterNs::PHASE_RESTARTING);
        waitForBootloader([this](const QString &port) {
            qDebug() << "Starting app update";
            startToolRun(appPackageFile(), port, false);
        });
    }
    emit updateInfo(UpdaterNs::BOOTLOADER_UPDATE_SUCCESS);
}

void Updater::handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        finishRun(UpdaterNs::NRFUTIL_CRASH, toolFailure());
        return;
    }
    qDebug() << "Update complete";
    if (m_run)
        waitForSensorBack();
    else
        finishRun(UpdaterNs::UPDATE_SUCCESS);
}

// The tool's word is not enough: the update counts once the sensor runs its application
// again and has told its version.
void Updater::waitForSensorBack()
{
    setPhase(UpdaterNs::PHASE_CHECKING_SENSOR);
    qDebug() << "Waiting for the sensor";
    auto nextTry = std::make_shared<QDeadlineTimer>(0);
    const auto look = [this, nextTry]() {
        // Opened once when it appears (as the poll does); a version request that went
        // unanswered is asked again once a second, a refused link is not hammered.
        m_sensor.checkConnection();
        const bool one = m_sensor.appSensorCount() == 1;
        if (one && m_sensor.linkOpen() && !m_sensor.versionRead() && nextTry->hasExpired()) {
            *nextTry = QDeadlineTimer(1000);
            m_sensor.retryLink();
        }
        if (!one || !m_sensor.versionRead())
            return false;
        qDebug() << "Sensor back";
        finishRun(UpdaterNs::UPDATE_SUCCESS);
        return true;
    };
    const auto expired = [this]() {
        qDebug() << "Sensor not back";
        QString reason = tr("The sensor did not come back in application mode (USB %1) within "
                            "%2 s after the update.")
                             .arg(usbIdentity(Sensor::APP_PRODUCT_ID))
                             .arg(m_sensorBackTimeout / 1000.0);
        if (m_sensor.appSensorCount() > 0 && !m_sensor.lastErrorName().isEmpty())
            reason += QLatin1Char(' ') +
                      tr("It is on USB but did not answer: %1").arg(m_sensor.lastErrorName());
        finishRun(UpdaterNs::SENSOR_NOT_BACK, reason);
    };
    pollUntil(m_sensorBackTimeout, look, expired);
}

void Updater::runTimedOut()
{
    qInfo() << "Timed out";
    m_updateTimer.stop();
    UpdateRun *run = m_run;
    if (run && m_tool && m_tool->isRunning()) {
        // Reported once the tool has ended, so that no new run can start while it still
        // writes to the bootloader.
        run->stoppingTool = true;
        m_tool->stop(m_toolKillDelay);
        return;
    }
    finishRun(UpdaterNs::TIMEDOUT, tr("No result within %1 s.").arg(m_runTimeout / 1000));
}

void Updater::report(int code, const QString &reason)
{
    if (code != UpdaterNs::UPDATE_SUCCESS)
        emit updateDetail(code, reason);
    emit updateInfo(code);
}

// Ends the current run before reporting, so that a listener may start the next one at once.
void Updater::finishRun(int code, const QString &reason)
{
    m_updateTimer.stop();
    endRun();
    setPhase(UpdaterNs::PHASE_IDLE);
    if (!reason.isEmpty())
        qDebug() << "Reason:" << reason;
    report(code, reason);
}

void Updater::endRun()
{
    if (UpdateRun *run = m_run) {
        m_run = nullptr;
        run->deleteLater();
    }
}
