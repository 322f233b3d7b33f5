#include "updater.h"

#include "buildcatalogue.h"
#include "diagnostics.h"
#include "filedownloader.h"
#include "nrfutilwrapper.h"
#include "updaterconstants.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSysInfo>

using namespace UpdaterConstants;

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
    if (!Diagnostics::writeReport(path, Diagnostics::report(facts), &error)) {
        qDebug() << "Cannot save diagnostics to" << path << ":" << error;
        return false;
    }
    return true;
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
    if (error == -3) {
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
    auto *downloader = new FileDownloader();
    downloader->download(buildListUrl(), buildListFile());
    connect(downloader, &FileDownloader::fileDownloaded, this, &Updater::parseBuildList);
    connect(downloader, &FileDownloader::fileDownloaderError, this, [this]() {
        m_buildListLoading = false;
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
    qDebug() << "App builds:" << m_appBuilds;
    m_buildListLoading = false;
    emit buildListLoaded(true);
}

// Starts the downloads of the entry that matches the sensor's build name; false when the
// catalogue has none. The bootloader package is fetched only when it is to be flashed.
bool Updater::selectBuild(bool withBootloader)
{
    const QString buildName = m_sensor.buildName();
    qDebug() << "Sensor buildname: " << buildName;
    const QStringList *match = BuildCatalogue::find(m_appBuilds, buildName);
    if (!match)
        return false;
    const QStringList entry = *match;
    m_sensor.m_blUpdateNeeded = BuildCatalogue::hasBootloader(entry);
    downloadApp(QUrl(entry.at(1), QUrl::TolerantMode));
    if (m_sensor.m_blUpdateNeeded && withBootloader)
        downloadBl(QUrl(entry.at(2), QUrl::TolerantMode));
    return true;
}

void Updater::downloadApp(QUrl url)
{
    auto *downloader = new FileDownloader();
    downloader->download(url, appPackageFile());
    watchDownload(downloader, &Updater::appDownloaded);
}

void Updater::downloadBl(QUrl url)
{
    auto *downloader = new FileDownloader();
    downloader->download(url, blPackageFile());
    watchDownload(downloader, &Updater::blDownloaded);
}

void Updater::watchDownload(FileDownloader *downloader, void (Updater::*done)())
{
    UpdateRun *run = m_run;
    Q_ASSERT(run);
    connect(downloader, &FileDownloader::fileDownloaded, run, [this, run, done]() {
        if (run == m_run)
            emit(this->*done)();
    });
    connect(downloader, &FileDownloader::fileDownloaderError, run, [this, run]() {
        if (run == m_run)
            finishRun(UpdaterNs::DOWNLOAD_FAILED);
    });
    connect(downloader, &FileDownloader::fileDownloaded, downloader, &QObject::deleteLater);
    connect(downloader, &FileDownloader::fileDownloaderError, downloader, &QObject::deleteLater);
    // A run that ends cancels what it still downloads.
    connect(run, &QObject::destroyed, downloader, &QObject::deleteLater);
}

// --- update runs ---------------------------------------------------------------------------

void Updater::updatePod(QString updateFilePath)
{
    const QString startPort = m_sensor.findDfuPort();
    if (!m_sensor.checkConnection() && startPort.isEmpty()) {
        emit updateInfo(UpdaterNs::NO_SENSOR);
        return;
    }
    qDebug() << "Update pod";

    endRun();
    auto *run = new UpdateRun();
    m_run = run;

    if (!startPort.isEmpty()) {
        qDebug() << "Device stuck in DFU";
        if (!updateFilePath.isEmpty())
            startToolRun(updateFilePath, startPort, false);
        else
            startOnlineRun(startPort);
    } else if (!updateFilePath.isEmpty()) {
        qDebug() << "Updating with given update zip";
        m_sensor.sendDfuCommand();
        QTimer::singleShot(m_stepDelay, run, [this, run, updateFilePath]() {
            if (run != m_run)
                return;
            const QString port = m_sensor.findDfuPort();
            qDebug() << port << updateFilePath;
            startToolRun(updateFilePath, port, false);
        });
    } else {
        qDebug() << "BL and APP update";
        startOnlineRun(QString());
    }

    // The run may already be over (no catalogue entry).
    if (run == m_run)
        m_updateTimer.start(m_runTimeout);
}

void Updater::startOnlineRun(const QString &startPort)
{
    UpdateRun *run = m_run;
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
            finishRun(UpdaterNs::DOWNLOAD_FAILED);
    });
    if (!m_buildListLoading)
        downloadBuildList();
}

void Updater::continueOnlineRun(const QString &startPort)
{
    UpdateRun *run = m_run;
    const bool stuckInDfu = !startPort.isEmpty();
    if (!selectBuild(!stuckInDfu)) {
        finishRun(UpdaterNs::INVALID_BUILD_NAME);
        return;
    }

    if (stuckInDfu) {
        // The bootloader is already waiting: flash the application through the port found
        // at the start.
        qDebug() << "DL udpates";
        connect(this, &Updater::appDownloaded, run, [this, run, startPort]() {
            if (run != m_run)
                return;
            qDebug() << "Starting update";
            startToolRun(appPackageFile(), startPort, false);
        });
        return;
    }

    // Restart the sensor into its bootloader only once every package it needs is here.
    run->bootloader = m_sensor.m_blUpdateNeeded;
    connect(this, &Updater::appDownloaded, run, [this, run]() {
        if (run != m_run)
            return;
        run->appReady = true;
        flashWhenReady();
    });
    if (run->bootloader) {
        connect(this, &Updater::blDownloaded, run, [this, run]() {
            if (run != m_run)
                return;
            qDebug() << "downloaded bl";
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
    m_sensor.sendDfuCommand();
    QTimer::singleShot(m_stepDelay, run, [this, run]() {
        if (run != m_run)
            return;
        const QString port = m_sensor.findDfuPort();
        if (run->bootloader) {
            startToolRun(blPackageFile(), port, true);
        } else {
            qDebug() << port << QString();
            startToolRun(appPackageFile(), port, false);
        }
    });
}

void Updater::startToolRun(const QString &packagePath, const QString &port, bool bootloader)
{
    const QPointer<UpdateRun> run(m_run);
    auto *runner = new NrfUtilWrapper();
    connect(runner, &NrfUtilWrapper::updateCompleted, this,
            [this, run, bootloader](int exitCode, QProcess::ExitStatus exitStatus) {
                toolRunCompleted(run, bootloader, exitCode, exitStatus);
            });
    // Before startUpdate, so that an immediate answer (no port) also frees the runner.
    connect(runner, &NrfUtilWrapper::updateCompleted, runner, &QObject::deleteLater);
    runner->startUpdate(packagePath, port);
}

void Updater::toolRunCompleted(UpdateRun *run, bool bootloader, int exitCode,
                               QProcess::ExitStatus exitStatus)
{
    if (run && run == m_run) {
        if (bootloader)
            handleBlUpdateCompleted(exitCode, exitStatus);
        else
            handleUpdateCompleted(exitCode, exitStatus);
        return;
    }
    // The tool outlived its run (the run timed out): tell how the flash really ended, unless
    // another run has started since.
    qDebug() << "DFU tool of an ended run finished:" << exitCode << exitStatus;
    if (m_run)
        return;
    const bool ok = exitStatus == QProcess::NormalExit && exitCode == 0;
    emit updateInfo(!ok          ? UpdaterNs::NRFUTIL_CRASH
                    : bootloader ? UpdaterNs::BOOTLOADER_UPDATE_SUCCESS
                                 : UpdaterNs::UPDATE_SUCCESS);
}

void Updater::handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        finishRun(UpdaterNs::NRFUTIL_CRASH);
        return;
    }
    qDebug() << "Bl updated";
    if (UpdateRun *run = m_run) {
        QTimer::singleShot(m_stepDelay, run, [this, run]() {
            if (run != m_run)
                return;
            const QString port = m_sensor.findDfuPort();
            qDebug() << "Starting app update";
            startToolRun(appPackageFile(), port, false);
        });
    }
    emit updateInfo(UpdaterNs::BOOTLOADER_UPDATE_SUCCESS);
}

void Updater::handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus != QProcess::NormalExit || exitCode != 0) {
        finishRun(UpdaterNs::NRFUTIL_CRASH);
        return;
    }
    qDebug() << "Update complete";
    finishRun(UpdaterNs::UPDATE_SUCCESS);
}

void Updater::runTimedOut()
{
    qInfo() << "Timed out";
    finishRun(UpdaterNs::TIMEDOUT);
}

// Ends the current run before reporting, so that a listener may start the next one at once.
void Updater::finishRun(int code)
{
    m_updateTimer.stop();
    endRun();
    emit updateInfo(code);
}

void Updater::endRun()
{
    if (UpdateRun *run = m_run) {
        m_run = nullptr;
        run->deleteLater();
    }
}
