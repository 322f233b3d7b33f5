#include "updater.h"

#include "afterfirstpaint.h"
#include "diagnostics.h"
#include "flasherfactory.h"
#include "logging.h"
#include "safetext.h"
#include "updaterconstants.h"
#include "versionreply.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

using namespace UpdaterConstants;

Updater::Updater(QObject *parent)
    : QObject(parent)
    , m_catalogue(m_fetcher, buildListUrl(), buildListFile())
{
    // usbError carries the code typed; QML and queued receivers need the type registered.
    qRegisterMetaType<UpdaterNs::ErrorCodes>();
    QDir().mkpath(downloadDir());
    m_settings.appPackageFile = appPackageFile();
    m_settings.blPackageFile = blPackageFile();

    FlasherFactory::Choice choice = FlasherFactory::choose(dfuToolProgram());
    m_flasher = std::move(choice.flasher);
    m_flasherWhy = choice.why;
    m_memory.load();

    connect(&m_sensor, &SensorLink::usbRawError, this, &Updater::handleUsbRawErrors);
    connect(&m_sensor, &SensorLink::updateFirmVer, this, &Updater::deviceFwVersion);
    connect(&m_sensor, &SensorLink::versionExchanged, this, &Updater::versionExchanged);
    connect(&m_catalogue, &CatalogueSource::loaded, this, &Updater::buildListLoaded);
    // From the event loop, so that the limits set right after construction apply to it, and
    // after the window's first frame: the first request loads Qt's network plugins here.
    AfterFirstPaint::run(this, [this]() { m_catalogue.fetch(); });
}

Updater::~Updater()
{
    // The run talks to members that go before it otherwise.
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

QString Updater::flasher() const
{
    return m_flasherWhy;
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
                      {QStringLiteral("Flasher"), m_flasherWhy},
                      {QStringLiteral("Catalogue"), buildListUrl()},
                      {QStringLiteral("Download folder"), QDir(downloadDir()).absolutePath()}};
    facts.sensorVersion = m_sensorVersion;
    facts.buildName = m_sensor.buildName();
    facts.catalogueEntry = m_catalogueEntry;

    const QString path = handleFileChosen(urlString);
    QString error;
    if (!Diagnostics::writeReport(path, Diagnostics::report(facts), replace, &error)) {
        qCDebug(lcUi).noquote() << error;
        return error.isEmpty() ? tr("The report could not be written.") : error;
    }
    return QString();
}

void Updater::setDownloadStallTimeout(int ms)
{
    m_settings.stallTimeoutMs = ms;
    m_catalogue.setStallTimeout(ms);
}

void Updater::setPhase(int phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void Updater::setProgress(int percent, const QString &image)
{
    if (percent == m_progress && image == m_progressImage)
        return;
    m_progress = percent;
    m_progressImage = image;
    emit progressChanged();
}

void Updater::setSensorVersion(const QString &version, bool failed)
{
    if (version == m_sensorVersion && failed == m_sensorVersionFailed)
        return;
    m_sensorVersion = version;
    m_sensorVersionFailed = failed;
    emit sensorVersionChanged();
}

// A version exchange ended: the version line shows what it brought, or that it failed.
void Updater::versionExchanged()
{
    const QString text = VersionReply::versionText(m_sensor.fwVersion());
    if (m_sensor.versionRead() && !text.isEmpty()) {
        setSensorVersion(text, false);
        setUpdateUnfinished(false);
        if (m_sensor.buildNameValid())
            m_memory.remember(m_sensor.appSensor(), m_sensor.buildName(), text);
        return;
    }
    setSensorVersion(QString(), m_sensor.appSensorCount() > 0);
}

void Updater::setUpdateUnfinished(bool unfinished)
{
    if (unfinished == m_updateUnfinished)
        return;
    m_updateUnfinished = unfinished;
    emit updateUnfinishedChanged();
}

bool Updater::checkPodConnected()
{
    QList<BootloaderPort> ports;
    const bool connected = m_sensor.checkConnection(&ports);
    if (m_sensor.appSensorCount() == 0)
        setSensorVersion(QString(), false);
    // One sensor waiting in its bootloader with an update of it left unfinished.
    bool unfinished = false;
    if (!m_run && m_sensor.appSensorCount() == 0 && ports.size() == 1) {
        const SensorMemory::Sensor *known =
            m_memory.find({ports.first().usbPath, ports.first().serialNumber});
        unfinished = known && !known->unfinished.isEmpty();
    }
    setUpdateUnfinished(unfinished);
    return connected;
}

void Updater::handleUsbRawErrors(int error, QString error_name)
{
    qCDebug(lcUsb) << error_name;
    // The user has to act, so both get the access dialog; the libusb name tells which words
    // it shows.
    if (SensorUsb::isAccessError(error)) {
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

// --- update runs ---------------------------------------------------------------------------

void Updater::updatePod(QString updateFilePath)
{
    if (m_run) {
        // One run, and so one flash, at a time; the running one will report.
        qCDebug(lcRun) << "An update is already running";
        return;
    }
    const UpdateRun::Seams seams{m_sensor, *m_flasher, m_fetcher, m_catalogue, m_clock, m_memory};
    auto *run = new UpdateRun(seams, m_settings, this);
    m_run = run;
    connect(run, &UpdateRun::phaseChanged, this, &Updater::setPhase);
    connect(run, &UpdateRun::progressChanged, this, &Updater::setProgress);
    connect(run, &UpdateRun::appDownloaded, this, &Updater::appDownloaded);
    connect(run, &UpdateRun::blDownloaded, this, &Updater::blDownloaded);
    connect(run, &UpdateRun::bootloaderUpdated, this,
            [this]() { emit updateInfo(UpdaterNs::BOOTLOADER_UPDATE_SUCCESS); });
    connect(run, &UpdateRun::finished, this,
            [this, run](int code, const QString &reason) { runFinished(run, code, reason); });
    emit busyChanged();
    setUpdateUnfinished(false);
    run->start(updateFilePath);
}

// Ends the run before reporting, so that a listener may start the next one at once.
void Updater::runFinished(UpdateRun *run, int code, const QString &reason)
{
    if (run != m_run)
        return;
    if (!run->catalogueEntry().isEmpty())
        m_catalogueEntry = run->catalogueEntry();
    m_run = nullptr;
    run->deleteLater();
    setProgress(-1, QString());
    setPhase(UpdaterNs::PHASE_IDLE);
    // The run may have seen the sensor's answer before its signal got here: "Update done"
    // names the version it now runs.
    if (code == UpdaterNs::UPDATE_SUCCESS)
        versionExchanged();
    emit busyChanged();
    // Details are shown and may be copied: no address in them carries a secret.
    if (code != UpdaterNs::UPDATE_SUCCESS)
        emit updateDetail(code, SafeText::text(reason));
    emit updateInfo(code);
}

// A run learns the tool's end from its flasher; these only log what a caller tells.
void Updater::handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCDebug(lcTool) << "Bootloader tool run ended:" << exitCode << exitStatus;
}

void Updater::handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus)
{
    qCDebug(lcTool) << "Tool run ended:" << exitCode << exitStatus;
}
