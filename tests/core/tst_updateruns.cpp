// Update runs end to end inside one process: the real Updater with its real Sensor (libusb
// against the emulated sensor), real downloads from a loopback HTTPS server, the emulated
// bootloader behind every DFU port, and either a recording stand-in for the DFU tool or the
// built-in engine. Durations are shortened; the order of result codes is exact.
#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "emulatedsensor.h"
#include "filedownloader.h"
#include "logcapture.h"
#include "testca.h"
#include "testhttpsserver.h"
#include "testzip.h"
#include "updater.h"

#include <QtTest>

#include <QCryptographicHash>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

#include <signal.h>

using Codes = QList<int>;
using Phases = QList<int>;
using namespace UpdaterNs;

namespace {
const int SHORT_TIMEOUT_MS = 2500;  // run timeout where a test waits for it to pass
const int LONG_TIMEOUT_MS = 120000; // run timeout that must never be what ends a run
const int WAIT_MS = 30000;          // limit for conditions that come true on their own

struct ToolRun
{
    QStringList args;
    QByteArray package; // what the tool found at the package path
    qint64 pid = 0;
    QString packagePath() const { return args.value(3); }
    QString port() const { return args.value(5); }
};

const QByteArray NEW_VERSION("\x02\x01\x00", 3);

// A DFU package as the firmware server ships it: its images in flashing order.
struct Package
{
    QByteArray zip;
    QVector<QByteArray> firmware;
};

// A valid package with distinct images per name, so that the test sees which one was
// flashed: "...-bl" holds a bootloader, "...-both" a bootloader and an application, any
// other an application. Version NEW_VERSION, build name before the dash. Made once per
// name: a zip carries its time of making.
const Package &package(const char *name)
{
    static QMap<QByteArray, Package> made;
    Package &entry = made[name];
    if (!entry.zip.isEmpty())
        return entry;
    const QByteArray tag(name);
    QVector<DfuImageType> types;
    if (tag.endsWith("-bl") || tag.endsWith("-both"))
        types.append(DfuImageType::Bootloader);
    if (!tag.endsWith("-bl"))
        types.append(DfuImageType::Application);
    DfuPackage dfu;
    for (const DfuImageType type : qAsConst(types)) {
        DfuPackageImage image;
        image.type = type;
        image.binFile = dfuImageTypeName(type) + QStringLiteral(".bin");
        image.datFile = dfuImageTypeName(type) + QStringLiteral(".dat");
        // More than one data object, so that the progress has steps between 0 and 100.
        quint32 state = DfuProtocol::crc32(tag, quint32(type));
        image.firmware.resize(6000 + int(state % 1000));
        for (char &byte : image.firmware) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        DfuInitPacket init;
        init.type = type;
        init.setVersion(QStringLiteral("2.1.0"));
        init.buildName = tag.left(qMax(0, tag.indexOf('-'))).left(5);
        init.imageSize = quint32(image.firmware.size());
        init.imageCrc = DfuProtocol::crc32(image.firmware);
        init.imageHash = DfuInitPacket::sha256(image.firmware);
        image.initPacket = init.serialize();
        dfu.images.append(image);
        entry.firmware.append(image.firmware);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.zip"));
    QFile zip(path);
    if (dfu.write(path) && zip.open(QIODevice::ReadOnly))
        entry.zip = zip.readAll();
    return entry;
}

QByteArray packageBytes(const char *name)
{
    return package(name).zip;
}

QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

// How the bootloaders of ports that appear from now on behave.
struct BootloaderSetup
{
    DfuTarget::Fault fault = DfuTarget::Fault::None;
    quint8 initRefusal = 0; // extended error refusing every init packet (0: none)
};

// The emulated bootloader behind one DFU port, as orvik-sim attaches it: Nordic's serial DFU,
// taking images for real. Runs on the port's reader thread.
class EmulatedBootloader : public EmulatedSensor::Bootloader
{
public:
    using Accepted = std::function<void(const DfuAcceptedImage &image, const QByteArray &bytes)>;

    EmulatedBootloader(const BootloaderSetup &setup, Accepted accepted)
        : m_accepted(std::move(accepted))
    {
        m_target.setFault(setup.fault);
        m_target.setInitRefusal(setup.initRefusal);
    }

    QByteArray received(const QByteArray &data) override
    {
        const int before = m_target.acceptedImages().size();
        const QByteArray reply = m_target.feed(data);
        const QVector<DfuAcceptedImage> images = m_target.acceptedImages();
        const QVector<QByteArray> firmware = m_target.acceptedFirmware();
        for (int i = before; i < images.size(); ++i)
            m_accepted(images.at(i), firmware.at(i));
        return reply;
    }

private:
    DfuTarget m_target;
    Accepted m_accepted;
};

// An image a bootloader took: through which port, and its bytes.
struct AcceptedImage
{
    QString port;
    DfuImageType type;
    QByteArray firmware;
};
} // namespace

// What the sensor does after a flash that the tool ended well, or after its bootloader took
// an image: a flashed bootloader resets into a fresh one (a new port), a flashed application
// boots it.
struct Reactions
{
    int blResetMs = 50;
    int appBootMs = 50;
    bool appBoots = true;
    // Off: the bootloader takes the package's next image on the same port.
    bool blResets = true;
};

class TestUpdateRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usbErrorsBecomeCodes_data();
    void usbErrorsBecomeCodes();
    void fileChosen_data();
    void fileChosen();
    void presenceAndVersion();
    void linkTriedOncePerPlugIn_data();
    void linkTriedOncePerPlugIn();
    void swapBetweenPolls();

    void noSensor_data();
    void noSensor();
    void givenPackage_data();
    void givenPackage();
    void online_data();
    void online();
    void bootloaderWait_data();
    void bootloaderWait();
    void oldBootloaderPortNeverUsed();
    void severalSensors_data();
    void severalSensors();
    void otherBootloaderDuringWaitNeverFlashed();
    void sensorNeverBack_data();
    void sensorNeverBack();
    void toolFailureEndsRun_data();
    void toolFailureEndsRun();
    void hungToolEndedBeforeTimeout_data();
    void hungToolEndedBeforeTimeout();
    void toolWaitsForBootloader_data();
    void toolWaitsForBootloader();
    void builtinEngine_data();
    void builtinEngine();
    void downloadFailureEndsRun_data();
    void downloadFailureEndsRun();
    void unknownBuildEndsRun();
    void silentSensorNotLookedUp();
    void noDfuCommandBeforePackage();
    void packageChecked_data();
    void packageChecked();
    void chosenPackageChecked_data();
    void chosenPackageChecked();
    void catalogueStalledAtStart();
    void catalogueTricklingAtStart();
    void catalogueCannotBeSaved();
    void packageCannotBeSaved_data();
    void packageCannotBeSaved();
    void catalogueFetchedAgain_data();
    void catalogueFetchedAgain();
    void bootloaderFlagFollowsEachEntry();
    void oneReportPerEventAcrossRuns();

private:
    void serveCatalogue(bool withBootloader = true);
    void makeUpdater(int runTimeout = LONG_TIMEOUT_MS, bool waitForCatalogue = true);
    int plug(const EmulatedSensor::Firmware &firmware = EmulatedSensor::Firmware());
    // Plugs the sensor in its bootloader or in application mode.
    void plugIn(bool inBootloader);
    // A package the user picked, in the working folder; its absolute path.
    QString writeChosen(const QString &name, const QByteArray &bytes);
    Codes codes() const;
    Phases phases() const;
    QString lastDetail() const;
    // A new sensor in application mode, seen by the Updater, then a fresh online run.
    void replugAndUpdate(const EmulatedSensor::Firmware &firmware = EmulatedSensor::Firmware());
    QVector<ToolRun> toolRuns() const;
    void react();
    // For bootloader ports that appear from now on.
    void setBootloaders(const BootloaderSetup &setup);
    void imageAccepted(int unit, const DfuAcceptedImage &image, const QByteArray &firmware);
    QString dl(const char *file) const;

    std::unique_ptr<EmulatedSensor> m_sensor;
    int m_unit = -1; // the unit plugged last
    EmulatedSensor::Firmware m_firmware;
    std::unique_ptr<TestCa> m_ca;
    std::unique_ptr<TestHttpsServer> m_server;
    QTemporaryDir m_root;
    QString m_tool;
    QString m_record;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<QSignalSpy> m_info;
    std::unique_ptr<QSignalSpy> m_details;
    std::unique_ptr<QSignalSpy> m_phases;
    std::unique_ptr<QSignalSpy> m_usbErrors;
    // The version the window showed when each result code arrived.
    QList<QByteArray> m_versionAtInfo;
    QStringList m_lineAtInfo; // the window's version line (sensorVersion) at each outcome
    QByteArray m_shownVersion;

    Reactions m_reactions;
    QTimer m_reactor;
    int m_reacted = 0;

    std::mutex m_setupMutex; // the factory runs on umockdev's thread
    BootloaderSetup m_setup;
    QVector<AcceptedImage> m_accepted;       // in the order the bootloaders took them
    QVector<QPair<int, QString>> m_progress; // the Updater's progress at each change
};

void TestUpdateRuns::initTestCase()
{
    // The testbed must exist before the first libusb context.
    m_sensor = std::make_unique<EmulatedSensor>();
    m_sensor->setBootloaderFactory([this](int unit) {
        BootloaderSetup setup;
        {
            std::lock_guard<std::mutex> lock(m_setupMutex);
            setup = m_setup;
        }
        return std::make_unique<EmulatedBootloader>(
            setup, [this, unit](const DfuAcceptedImage &image, const QByteArray &firmware) {
                QMetaObject::invokeMethod(
                    this, [=]() { imageAccepted(unit, image, firmware); }, Qt::QueuedConnection);
            });
    });

    m_ca = std::make_unique<TestCa>();
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    m_ca->trustInProcess();
    m_server = std::make_unique<TestHttpsServer>(*m_ca);
    QVERIFY(m_server->isListening());

    // Settings are read once per process, so they are set before the first Updater.
    QVERIFY(m_root.isValid());
    m_tool = m_root.filePath(QStringLiteral("nrfutil"));
    qputenv("ORVIK_FIRMWARE_HOST", m_server->hostAndPort().toUtf8());
    qputenv("ORVIK_DFU_TOOL", QFile::encodeName(m_tool));

    m_reactor.setInterval(10);
    connect(&m_reactor, &QTimer::timeout, this, &TestUpdateRuns::react);
}

void TestUpdateRuns::init()
{
    QFile::remove(m_tool);
    QVERIFY(QFile::link(QStringLiteral(FAKE_DFU_TOOL), m_tool));

    const QString work = m_root.filePath(QStringLiteral("work-%1-%2")
                                             .arg(QString::fromLatin1(QTest::currentTestFunction()))
                                             .arg(QString::fromLatin1(QTest::currentDataTag()))
                                             .replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(work));
    QVERIFY(QDir::setCurrent(work));
    // Each test's own sensor memory: what one test's sensors told is not another's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(work + QStringLiteral("/data-home")));
    m_record = work + QStringLiteral("/tool-runs");
    QVERIFY(QDir().mkpath(m_record));
    qputenv("FAKE_DFU_RECORD", QFile::encodeName(m_record));
    qputenv("FAKE_DFU_EXITS", "0");

    m_server->clearRoutes();
    m_server->clearRequests();
    m_sensor->setFaults({});
    m_sensor->setRebootDelay(0);
    m_sensor->clearRecord();
    m_reactions = Reactions();
    m_reacted = 0;
    m_reactor.start();
    setBootloaders(BootloaderSetup());
    m_accepted.clear();
    m_progress.clear();
}

void TestUpdateRuns::cleanup()
{
    m_reactor.stop();
    m_info.reset();
    m_details.reset();
    m_phases.reset();
    m_usbErrors.reset();
    m_updater.reset();
    m_sensor->unplug();
    m_versionAtInfo.clear();
    m_lineAtInfo.clear();
    m_shownVersion.clear();
    QDir::setCurrent(m_root.path());
}

void TestUpdateRuns::serveCatalogue(bool withBootloader)
{
    const QByteArray app = m_server->url(QStringLiteral("/pkg/kovra-app.zip")).toEncoded();
    const QByteArray bl = m_server->url(QStringLiteral("/pkg/kovra-bl.zip")).toEncoded();
    const QByteArray tarn = m_server->url(QStringLiteral("/pkg/tarn-app.zip")).toEncoded();
    QByteArray catalogue = "# build app [bootloader]\n";
    catalogue += "KOVRA " + app + (withBootloader ? " " + bl : QByteArray()) + "\r\n";
    catalogue += "tarn " + tarn + "\n";
    m_server->route(QStringLiteral("/files/updater/app_builds.txt"), 200, catalogue);
    m_server->route(QStringLiteral("/pkg/kovra-app.zip"), 200, packageBytes("kovra-app"));
    m_server->route(QStringLiteral("/pkg/kovra-bl.zip"), 200, packageBytes("kovra-bl"));
    m_server->route(QStringLiteral("/pkg/tarn-app.zip"), 200, packageBytes("tarn-app"));
}

void TestUpdateRuns::makeUpdater(int runTimeout, bool waitForCatalogue)
{
    m_updater = std::make_unique<Updater>();
    m_updater->setPortPollInterval(20);
    // The deadlines stay as shipped: a run that succeeds ends as soon as the sensor answers,
    // and a busy machine must not turn a slow answer into a failure. Tests of a missed
    // deadline set a short one.
    m_updater->setSettleTime(50);
    m_updater->setToolKillDelay(300);
    m_updater->setRunTimeout(runTimeout);
    m_info = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::updateInfo);
    m_details = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::updateDetail);
    m_phases = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::phaseChanged);
    m_usbErrors = std::make_unique<QSignalSpy>(m_updater.get(), &Updater::usbError);
    connect(m_updater.get(), &Updater::progressChanged, this, [this]() {
        m_progress.append({m_updater->progress(), m_updater->progressImage()});
    });
    connect(m_updater.get(), &Updater::deviceFwVersion, this,
            [this](const QByteArray &version) { m_shownVersion = version; });
    connect(m_updater.get(), &Updater::updateInfo, this, [this]() {
        m_versionAtInfo.append(m_shownVersion);
        m_lineAtInfo.append(m_updater->sensorVersion());
    });
    if (waitForCatalogue) {
        QSignalSpy loaded(m_updater.get(), &Updater::buildListLoaded);
        QVERIFY(loaded.wait(WAIT_MS));
    }
}

int TestUpdateRuns::plug(const EmulatedSensor::Firmware &firmware)
{
    m_firmware = firmware;
    m_unit = m_sensor->plugApplication(firmware);
    return m_unit;
}

void TestUpdateRuns::plugIn(bool inBootloader)
{
    if (inBootloader)
        m_unit = m_sensor->plugBootloader();
    else
        plug();
}

QString TestUpdateRuns::writeChosen(const QString &name, const QByteArray &bytes)
{
    QFile chosen(name);
    if (!chosen.open(QIODevice::WriteOnly) || chosen.write(bytes) != bytes.size())
        return QString();
    chosen.close();
    return QFileInfo(chosen).absoluteFilePath();
}

void TestUpdateRuns::replugAndUpdate(const EmulatedSensor::Firmware &firmware)
{
    m_sensor->unplug();
    QVERIFY(!m_updater->checkPodConnected());
    plug(firmware);
    QVERIFY(m_updater->checkPodConnected());
    m_info->clear();
    m_details->clear();
    m_versionAtInfo.clear();
    m_lineAtInfo.clear();
    m_updater->updatePod(QString());
}

Codes TestUpdateRuns::codes() const
{
    Codes result;
    for (const QList<QVariant> &args : *m_info)
        result.append(args.at(0).toInt());
    return result;
}

Phases TestUpdateRuns::phases() const
{
    Phases result;
    for (const QList<QVariant> &args : *m_phases)
        result.append(args.at(0).toInt());
    return result;
}

QString TestUpdateRuns::lastDetail() const
{
    return m_details->isEmpty() ? QString() : m_details->last().at(1).toString();
}

QVector<ToolRun> TestUpdateRuns::toolRuns() const
{
    QVector<ToolRun> runs;
    for (int i = 0;; ++i) {
        const QString base = m_record + QStringLiteral("/%1").arg(i);
        QFile args(base + QStringLiteral(".args"));
        if (!args.open(QIODevice::ReadOnly))
            break;
        ToolRun run;
        run.args = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'));
        run.args.removeLast();
        QFile package(base + QStringLiteral(".pkg"));
        if (package.open(QIODevice::ReadOnly))
            run.package = package.readAll();
        QFile pid(base + QStringLiteral(".pid"));
        if (pid.open(QIODevice::ReadOnly))
            run.pid = pid.readAll().trimmed().toLongLong();
        runs.append(run);
    }
    return runs;
}

// Plays the sensor's side once each tool run has ended well.
void TestUpdateRuns::react()
{
    const QVector<ToolRun> runs = toolRuns();
    if (m_reacted >= runs.size())
        return;
    const ToolRun run = runs.at(m_reacted);
    QFile ended(m_record + QStringLiteral("/%1.end").arg(m_reacted));
    if (!ended.open(QIODevice::ReadOnly)) {
        // Killed or crashed: nothing was flashed.
        if (run.pid > 0 && !processAlive(run.pid))
            ++m_reacted;
        return;
    }
    const bool ok = ended.readAll().trimmed() == "0";
    ++m_reacted;
    if (!ok || m_unit < 0)
        return;
    const int unit = m_unit;
    if (run.packagePath().endsWith(QStringLiteral("bl.zip"))) {
        QTimer::singleShot(m_reactions.blResetMs, this,
                           [this, unit]() { m_sensor->enterBootloader(unit); });
    } else if (m_reactions.appBoots) {
        EmulatedSensor::Firmware flashed = m_firmware;
        flashed.version = NEW_VERSION;
        QTimer::singleShot(m_reactions.appBootMs, this,
                           [this, unit, flashed]() { m_sensor->bootApplication(flashed, unit); });
    }
}

void TestUpdateRuns::setBootloaders(const BootloaderSetup &setup)
{
    std::lock_guard<std::mutex> lock(m_setupMutex);
    m_setup = setup;
}

// Plays the sensor's side once its bootloader has taken an image, as orvik-sim does.
void TestUpdateRuns::imageAccepted(int unit, const DfuAcceptedImage &image,
                                   const QByteArray &firmware)
{
    m_accepted.append({m_sensor->dfuPort(unit), image.type, firmware});
    const bool application = image.type == DfuImageType::Application;
    if (!application && !m_reactions.blResets)
        return;
    if (application && !m_reactions.appBoots)
        return;
    const int enumeration = m_sensor->enumerations(unit);
    EmulatedSensor::Firmware flashed = m_firmware;
    flashed.version = NEW_VERSION;
    QTimer::singleShot(application ? m_reactions.appBootMs : m_reactions.blResetMs, this,
                       [this, unit, enumeration, application, flashed]() {
                           // Gone or restarted meanwhile: that unit has moved on.
                           if (m_sensor->enumerations(unit) != enumeration ||
                               m_sensor->mode(unit) != EmulatedSensor::Mode::Bootloader)
                               return;
                           if (application)
                               m_sensor->bootApplication(flashed, unit);
                           else
                               m_sensor->enterBootloader(unit);
                       });
}

QString TestUpdateRuns::dl(const char *file) const
{
    return QStringLiteral("dl") + QDir::separator() + QString::fromLatin1(file);
}

// --- the Updater's small services ------------------------------------------------------------

void TestUpdateRuns::usbErrorsBecomeCodes_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code"); // -1: only logged
    QTest::newRow("timeout") << -7 << QStringLiteral("LIBUSB_ERROR_TIMEOUT")
                             << int(USB_GENERAL_ERROR);
    QTest::newRow("access") << -3 << QStringLiteral("LIBUSB_ERROR_ACCESS") << int(USB_ERROR_ACCESS);
    // Held by another program: the user must act, as for a refused access.
    QTest::newRow("busy") << -6 << QStringLiteral("LIBUSB_ERROR_BUSY") << int(USB_ERROR_ACCESS);
    QTest::newRow("vanished before open")
        << 0 << QStringLiteral("LIBUSB_SUCCESS") << int(USB_GENERAL_ERROR);
    QTest::newRow("io") << -1 << QStringLiteral("LIBUSB_ERROR_IO") << int(USB_GENERAL_ERROR);
    QTest::newRow("no device") << -4 << QStringLiteral("LIBUSB_ERROR_NO_DEVICE")
                               << int(USB_GENERAL_ERROR);
    QTest::newRow("not supported")
        << -12 << QStringLiteral("LIBUSB_ERROR_NOT_SUPPORTED") << int(USB_GENERAL_ERROR);
    QTest::newRow("other") << -99 << QStringLiteral("LIBUSB_ERROR_OTHER") << int(USB_GENERAL_ERROR);
    QTest::newRow("unknown -50") << -50 << QStringLiteral("**UNKNOWN**") << -1;
    QTest::newRow("unknown -13") << -13 << QStringLiteral("**UNKNOWN**") << -1;
    QTest::newRow("positive") << 1 << QStringLiteral("**UNKNOWN**") << -1;
}

void TestUpdateRuns::usbErrorsBecomeCodes()
{
    QFETCH(int, error);
    QFETCH(QString, name);
    QFETCH(int, code);
    makeUpdater();

    LogCapture log;
    m_updater->handleUsbRawErrors(error, name);
    QVERIFY(log.messages().contains(QLatin1Char('"') + name + QLatin1Char('"')));
    if (code < 0) {
        QCOMPARE(m_usbErrors->count(), 0);
        return;
    }
    QCOMPARE(m_usbErrors->count(), 1);
    QCOMPARE(m_usbErrors->at(0).at(0).value<ErrorCodes>(), ErrorCodes(code));
    QCOMPARE(m_usbErrors->at(0).at(1).toString(), name);
}

void TestUpdateRuns::fileChosen_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("path");
    QTest::newRow("local file") << QStringLiteral("file:///home/user/fw/app.zip")
                                << QDir::toNativeSeparators(
                                       QStringLiteral("/home/user/fw/app.zip"));
    QTest::newRow("escaped blanks")
        << QStringLiteral("file:///home/user/my%20fw/app.zip")
        << QDir::toNativeSeparators(QStringLiteral("/home/user/my fw/app.zip"));
    QTest::newRow("relative path unchanged")
        << QStringLiteral("fw/app.zip") << QStringLiteral("fw/app.zip");
    QTest::newRow("https unchanged") << QStringLiteral("https://fw.example/app.zip")
                                     << QStringLiteral("https://fw.example/app.zip");
    QTest::newRow("empty") << QString() << QString();
}

void TestUpdateRuns::fileChosen()
{
    QFETCH(QString, url);
    QFETCH(QString, path);
    makeUpdater();
    QCOMPARE(m_updater->handleFileChosen(url), path);
}

void TestUpdateRuns::presenceAndVersion()
{
    makeUpdater();
    QSignalSpy versions(m_updater.get(), &Updater::deviceFwVersion);
    QVERIFY(!m_updater->checkPodConnected());

    // In its bootloader the sensor counts as connected and says nothing over USB.
    m_unit = m_sensor->plugBootloader();
    QVERIFY(m_updater->checkPodConnected());
    QCOMPARE(versions.count(), 0);
    m_sensor->unplug();

    // In application mode the first check reads the version, relayed byte for byte.
    EmulatedSensor::Firmware firmware;
    firmware.version = QByteArray("\x02\x00\x0f", 3);
    plug(firmware);
    QVERIFY(m_updater->checkPodConnected());
    QTRY_COMPARE(versions.count(), 1);
    QCOMPARE(versions.at(0).at(0).toByteArray(), firmware.version);
    QVERIFY(m_updater->checkPodConnected());
    QCOMPARE(versions.count(), 1);
    QCOMPARE(m_usbErrors->count(), 0);
}

void TestUpdateRuns::linkTriedOncePerPlugIn_data()
{
    QTest::addColumn<bool>("busy"); // else: access refused
    QTest::addColumn<QString>("name");
    QTest::newRow("claim refused, busy") << true << QStringLiteral("LIBUSB_ERROR_BUSY");
    QTest::newRow("open refused") << false << QStringLiteral("LIBUSB_ERROR_ACCESS");
}

void TestUpdateRuns::linkTriedOncePerPlugIn()
{
    QFETCH(bool, busy);
    QFETCH(QString, name);
    serveCatalogue();
    makeUpdater();
    EmulatedSensor::Faults faults;
    faults.claimBusy = busy;
    m_sensor->setFaults(faults);
    m_sensor->setAccessRefused(!busy);
    // As root the file mode would not refuse anything.
    ScopedFileModeChecks modeChecks;
    QVERIFY(modeChecks.active());

    for (int plugIn = 1; plugIn <= 2; ++plugIn) {
        m_sensor->unplug();
        QVERIFY(!m_updater->checkPodConnected());
        plug();
        for (int poll = 0; poll < 4; ++poll)
            QVERIFY(m_updater->checkPodConnected());
        // One report, one dialog, per plug-in; no version exchange on a link that is not ours.
        QTRY_COMPARE(m_usbErrors->count(), plugIn);
        QCOMPARE(m_usbErrors->last().at(0).value<ErrorCodes>(), USB_ERROR_ACCESS);
        QCOMPARE(m_usbErrors->last().at(1).toString(), name);
        QVERIFY(m_sensor->urbs().isEmpty());
    }

    // Pressing the button tries once more, then ends at once with the reason.
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{USB_ERROR_ACCESS}, WAIT_MS);
    QCOMPARE(lastDetail(), name);
    QCOMPARE(m_usbErrors->count(), 3);
    QVERIFY(m_sensor->commands().isEmpty());
    QCOMPARE(m_server->requests().count(), 1); // the catalogue only
    m_sensor->setAccessRefused(false);
}

void TestUpdateRuns::swapBetweenPolls()
{
    serveCatalogue(false);
    makeUpdater();
    QSignalSpy versions(m_updater.get(), &Updater::deviceFwVersion);
    plug();
    QVERIFY(m_updater->checkPodConnected());
    QTRY_COMPARE(versions.count(), 1);

    // Another sensor in its place before the next poll: it is read afresh, and its own build
    // decides what is flashed.
    m_sensor->unplug();
    EmulatedSensor::Firmware tarn;
    tarn.buildName = "tarn";
    tarn.version = QByteArray("\x03\x04\x05", 3);
    plug(tarn);
    QVERIFY(m_updater->checkPodConnected());
    QTRY_COMPARE(versions.count(), 2);
    QCOMPARE(versions.last().at(0).toByteArray(), tarn.version);

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);
    QCOMPARE(toolRuns().size(), 1);
    QCOMPARE(toolRuns().at(0).package, packageBytes("tarn-app"));
}

// --- update runs -------------------------------------------------------------------------------

void TestUpdateRuns::noSensor_data()
{
    QTest::addColumn<QString>("package");
    QTest::newRow("online") << QString();
    QTest::newRow("given package") << QStringLiteral("/tmp/app.zip");
}

void TestUpdateRuns::noSensor()
{
    QFETCH(QString, package);
    serveCatalogue();
    makeUpdater(SHORT_TIMEOUT_MS);

    m_updater->updatePod(package);
    QCOMPARE(codes(), Codes{NO_SENSOR});
    // No run was armed: nothing follows.
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{NO_SENSOR});
    QVERIFY(toolRuns().isEmpty());
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::givenPackage_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<Phases>("expectedPhases");
    QTest::newRow("application mode")
        << false
        << Phases{PHASE_RESTARTING, PHASE_UPDATING_FIRMWARE, PHASE_CHECKING_SENSOR, PHASE_IDLE};
    QTest::newRow("already in bootloader")
        << true << Phases{PHASE_UPDATING_FIRMWARE, PHASE_CHECKING_SENSOR, PHASE_IDLE};
}

void TestUpdateRuns::givenPackage()
{
    QFETCH(bool, inBootloader);
    QFETCH(Phases, expectedPhases);
    serveCatalogue();
    makeUpdater();
    plugIn(inBootloader);

    const QString path = writeChosen(QStringLiteral("my package.zip"), packageBytes("chosen"));
    QVERIFY(!path.isEmpty());

    LogCapture log;
    const QString startPort = m_sensor->dfuPort(m_unit);
    m_updater->updatePod(path);
    if (inBootloader) {
        // Flashed through the port found at the start, without a DFU command.
        QTRY_VERIFY_WITH_TIMEOUT(log.messages().contains(QStringLiteral("Device stuck in DFU")),
                                 WAIT_MS);
        QVERIFY(m_sensor->commands().isEmpty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            log.messages().contains(QStringLiteral("Updating with given update zip")), WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(m_sensor->commands().endsWith('\x12'), WAIT_MS);
    }
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);
    // "Update done" comes with the new version already on screen.
    QCOMPARE(m_versionAtInfo, QList<QByteArray>{NEW_VERSION});
    QCOMPARE(phases(), expectedPhases);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).args.mid(0, 4),
             (QStringList{QStringLiteral("dfu"), QStringLiteral("usb_serial"),
                          QStringLiteral("-pkg"), path}));
    QCOMPARE(runs.at(0).args.value(4), QStringLiteral("-p"));
    QVERIFY(runs.at(0).port().startsWith(QStringLiteral("/dev/ttyACM")));
    if (inBootloader)
        QCOMPARE(runs.at(0).port(), startPort);
    QCOMPARE(runs.at(0).package, packageBytes("chosen"));
    // Only the catalogue was fetched.
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::online_data()
{
    QTest::addColumn<bool>("inBootloader");
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::addColumn<QStringList>("flashed"); // package files, in order
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<Phases>("expectedPhases");

    const QString catalogue = QStringLiteral("/files/updater/app_builds.txt");
    QTest::newRow("application and bootloader")
        << false << true << Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}
        << QStringList{dl("bl.zip"), dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip"),
                       QStringLiteral("/pkg/kovra-bl.zip")}
        << Phases{PHASE_DOWNLOADING, PHASE_RESTARTING,        PHASE_UPDATING_BOOTLOADER,
                  PHASE_RESTARTING,  PHASE_UPDATING_FIRMWARE, PHASE_CHECKING_SENSOR,
                  PHASE_IDLE};
    QTest::newRow("application only")
        << false << false << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")}
        << Phases{PHASE_DOWNLOADING, PHASE_RESTARTING, PHASE_UPDATING_FIRMWARE,
                  PHASE_CHECKING_SENSOR, PHASE_IDLE};
    // Stuck in the bootloader: the application alone is flashed, so only it is fetched.
    QTest::newRow("in bootloader, entry with bootloader")
        << true << true << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")}
        << Phases{PHASE_DOWNLOADING, PHASE_UPDATING_FIRMWARE, PHASE_CHECKING_SENSOR, PHASE_IDLE};
    QTest::newRow("in bootloader, application only")
        << true << false << Codes{UPDATE_SUCCESS} << QStringList{dl("app.zip")}
        << QStringList{catalogue, QStringLiteral("/pkg/kovra-app.zip")}
        << Phases{PHASE_DOWNLOADING, PHASE_UPDATING_FIRMWARE, PHASE_CHECKING_SENSOR, PHASE_IDLE};
}

void TestUpdateRuns::online()
{
    QFETCH(bool, inBootloader);
    QFETCH(bool, withBootloader);
    QFETCH(Codes, expectedCodes);
    QFETCH(QStringList, flashed);
    QFETCH(QStringList, fetched);
    QFETCH(Phases, expectedPhases);

    serveCatalogue(withBootloader);
    {
        LogCapture log;
        makeUpdater();
        QCOMPARE(m_updater->appBuilds().size(), 2);
        // Parsed, listed in the log, and gone from the disk.
        const QStringList listed = log.messages().filter(
            QRegularExpression(QStringLiteral("^App builds: QVector\\(\\(\"KOVRA\", \"https://")));
        QCOMPARE(listed.size(), 1);
        QVERIFY(listed.first().contains(QStringLiteral("(\"tarn\", \"https://")));
        QVERIFY(!QFile::exists(dl("app_builds.txt")));
    }
    // Packages of an earlier run must never be what is flashed.
    QFile::remove(dl("app.zip"));
    QFile stale(dl("app.zip"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("stale package of another build");
    stale.close();

    if (inBootloader) {
        // A sensor in its bootloader cannot tell its build name: the default one is used.
        m_unit = m_sensor->plugBootloader();
    } else {
        plug();
        QVERIFY(m_updater->checkPodConnected());
    }
    const QString startPort = m_sensor->dfuPort(m_unit);
    LogCapture log;
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(m_versionAtInfo.last(), NEW_VERSION);
    QCOMPARE(phases(), expectedPhases);
    QVERIFY(m_details->isEmpty());

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), flashed.size());
    const QStringList ports = log.messages().filter(QStringLiteral("Bootloader port:"));
    for (int i = 0; i < runs.size(); ++i) {
        QCOMPARE(runs.at(i).packagePath(), flashed.at(i));
        QCOMPARE(runs.at(i).package,
                 packageBytes(flashed.at(i).endsWith(QStringLiteral("bl.zip")) ? "kovra-bl"
                                                                               : "kovra-app"));
        if (!inBootloader)
            QCOMPARE(ports.value(i),
                     QStringLiteral("Bootloader port: \"%1\"").arg(runs.at(i).port()));
    }
    if (inBootloader) {
        QCOMPARE(runs.at(0).port(), startPort);
        QVERIFY(!m_sensor->commands().contains('\x12'));
    } else {
        QCOMPARE(m_sensor->commands().count('\x12'), 1);
        // Each flash went to the port of the bootloader that had just started.
        if (runs.size() == 2)
            QVERIFY(runs.at(0).port() != runs.at(1).port());
    }
    QCOMPARE(m_server->requests().first(), fetched.first());
    QCOMPARE(QSet<QString>(m_server->requests().cbegin(), m_server->requests().cend()),
             QSet<QString>(fetched.cbegin(), fetched.cend()));
    QCOMPARE(m_server->requests().size(), fetched.size());
}

void TestUpdateRuns::bootloaderWait_data()
{
    QTest::addColumn<int>("rebootDelay"); // -1: the sensor ignores the DFU command
    QTest::addColumn<int>("deadline");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::newRow("after 0.5 s") << 500 << 15000 << Codes{UPDATE_SUCCESS};
    QTest::newRow("after 4 s") << 4000 << 15000 << Codes{UPDATE_SUCCESS};
    QTest::newRow("never") << -1 << 1000 << Codes{BOOTLOADER_NOT_FOUND};
}

void TestUpdateRuns::bootloaderWait()
{
    QFETCH(int, rebootDelay);
    QFETCH(int, deadline);
    QFETCH(Codes, expectedCodes);
    serveCatalogue(false);
    makeUpdater();
    m_updater->setBootloaderTimeout(deadline);
    EmulatedSensor::Faults faults;
    faults.ignoreDfuCommand = rebootDelay < 0;
    m_sensor->setFaults(faults);
    m_sensor->setRebootDelay(qMax(0, rebootDelay));
    plug();

    LogCapture log;
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(m_sensor->commands().count('\x12'), 1);
    if (rebootDelay >= 0) {
        QCOMPARE(toolRuns().size(), 1);
        QVERIFY(toolRuns().at(0).port().startsWith(QStringLiteral("/dev/ttyACM")));
        return;
    }
    // Ended at its deadline, long before the run timeout, and nothing was flashed.
    QVERIFY(toolRuns().isEmpty());
    QVERIFY(log.messages().contains(QStringLiteral("Bootloader not found")));
    QVERIFY2(lastDetail().contains(QStringLiteral("1915:521f")), qPrintable(lastDetail()));
    QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Application);
}

void TestUpdateRuns::oldBootloaderPortNeverUsed()
{
    serveCatalogue(true);
    makeUpdater();
    // The old bootloader stays listed for a while after its own flash.
    m_reactions.blResetMs = 1500;
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), (Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}), WAIT_MS);
    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs.at(1).port() != runs.at(0).port());
    QCOMPARE(m_sensor->enumerations(m_unit), 4); // app, bootloader, new bootloader, app
}

void TestUpdateRuns::severalSensors_data()
{
    QTest::addColumn<QString>("other");
    QTest::newRow("two in application mode") << QStringLiteral("application");
    QTest::newRow("another's bootloader listed") << QStringLiteral("bootloader");
    QTest::newRow("two bootloaders") << QStringLiteral("two bootloaders");
}

void TestUpdateRuns::severalSensors()
{
    QFETCH(QString, other);
    serveCatalogue(false);
    makeUpdater();
    LogCapture log;

    if (other == QLatin1String("two bootloaders")) {
        m_sensor->plugBootloader();
        m_unit = m_sensor->plugBootloader();
    } else {
        plug();
    }
    if (other == QLatin1String("application"))
        m_sensor->plugApplication();
    else if (other == QLatin1String("bootloader"))
        m_sensor->plugBootloader();
    QVERIFY(m_updater->checkPodConnected());

    // Refused before anything was sent or fetched.
    m_updater->updatePod(QString());
    QCOMPARE(codes(), Codes{SEVERAL_SENSORS});
    QVERIFY(log.messages().contains(QStringLiteral("Several sensors connected")));
    QVERIFY(!lastDetail().isEmpty());
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QCOMPARE(m_server->requests().count(), 1);
    QTest::qWait(200);
    QVERIFY(toolRuns().isEmpty());
}

void TestUpdateRuns::otherBootloaderDuringWaitNeverFlashed()
{
    serveCatalogue(false);
    makeUpdater();
    plug();
    const int ours = m_unit;
    // Ours takes its time; another sensor's bootloader shows up meanwhile.
    m_sensor->setRebootDelay(1000);
    int theirs = -1;
    // Gone with this function, also when a check below ends it early.
    QObject scope;
    connect(m_sensor.get(), &EmulatedSensor::commandReceived, &scope,
            [this, &theirs](int, quint8 command) {
                if (command == 0x12 && theirs < 0)
                    theirs = m_sensor->plugBootloader();
            });
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 1);
    QVERIFY(theirs >= 0);
    QCOMPARE(m_sensor->mode(theirs), EmulatedSensor::Mode::Bootloader);
    QVERIFY(runs.at(0).port() != m_sensor->dfuPort(theirs));
    QCOMPARE(m_sensor->mode(ours), EmulatedSensor::Mode::Application);
}

void TestUpdateRuns::sensorNeverBack_data()
{
    QTest::addColumn<bool>("appBoots");
    QTest::addColumn<int>("silentRead"); // IN transfer of each reply that is never answered
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("detail");
    QTest::newRow("never back") << false << 0 << int(SENSOR_NOT_BACK)
                                << QStringLiteral("1915:5203");
    QTest::newRow("back, but its version never arrives")
        << true << 2 << int(SENSOR_NOT_BACK) << QStringLiteral("LIBUSB_ERROR_TIMEOUT");
    // The version is what confirms the update; the rest of the reply is not needed.
    QTest::newRow("back, status byte never arrives") << true << 1 << int(UPDATE_SUCCESS) << "";
    QTest::newRow("back, block 3 never arrives") << true << 4 << int(UPDATE_SUCCESS) << "";
}

void TestUpdateRuns::sensorNeverBack()
{
    QFETCH(bool, appBoots);
    QFETCH(int, silentRead);
    QFETCH(int, expected);
    QFETCH(QString, detail);
    serveCatalogue(false);
    makeUpdater();
    m_updater->setSensorBackTimeout(2500);
    m_reactions.appBoots = appBoots;
    plug();
    QVERIFY(m_updater->checkPodConnected());

    LogCapture log;
    m_updater->updatePod(QString());
    QTRY_VERIFY_WITH_TIMEOUT(log.messages().contains(QStringLiteral("BL and APP update")), WAIT_MS);
    // From now on one piece of every version reply is lost.
    EmulatedSensor::Faults faults;
    if (silentRead > 0)
        faults.silentReads = {silentRead};
    m_sensor->setFaults(faults);
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{expected}, WAIT_MS);
    QCOMPARE(toolRuns().size(), 1);
    QVERIFY(log.messages().contains(QStringLiteral("Update complete")));
    if (expected == UPDATE_SUCCESS) {
        QCOMPARE(m_versionAtInfo, QList<QByteArray>{NEW_VERSION});
        // "Update done" names it: the version line already holds it.
        QCOMPARE(m_lineAtInfo, QStringList{QStringLiteral("2.1.0")});
        return;
    }
    QVERIFY(log.messages().contains(QStringLiteral("Sensor not back")));
    QVERIFY2(lastDetail().contains(detail), qPrintable(lastDetail()));
}

void TestUpdateRuns::toolFailureEndsRun_data()
{
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<QByteArray>("exits");
    QTest::addColumn<bool>("toolBroken");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::addColumn<int>("toolRunCount");
    QTest::addColumn<QString>("detail");       // what the dialog's detail must say
    QTest::addColumn<bool>("waitPastTimeout"); // where a leftover run timeout would show

    QTest::newRow("application exits 1")
        << false << QByteArray("1") << false << Codes{NRFUTIL_CRASH} << 1
        << QStringLiteral("exited with code 1.\nfake tool run 0\nsecond line\nto stderr") << false;
    // A usage error: nothing was written, so the built-in engine takes over in the same run.
    QTest::newRow("application: the tool refuses its command line")
        << false << QByteArray("2") << false << Codes{UPDATE_SUCCESS} << 1 << QString() << false;
    QTest::newRow("application crashes")
        << false << QByteArray("crash") << false << Codes{NRFUTIL_CRASH} << 1
        << QStringLiteral("crashed") << false;
    QTest::newRow("bootloader exits 1")
        << true << QByteArray("1,0") << false << Codes{NRFUTIL_CRASH} << 1
        << QStringLiteral("exited with code 1") << true;
    QTest::newRow("bootloader crashes")
        << true << QByteArray("crash,0") << false << Codes{NRFUTIL_CRASH} << 1
        << QStringLiteral("crashed") << true;
    QTest::newRow("application fails after bootloader")
        << true << QByteArray("0,1") << false << Codes{BOOTLOADER_UPDATE_SUCCESS, NRFUTIL_CRASH}
        << 2 << QStringLiteral("fake tool run 1") << false;
    QTest::newRow("tool cannot start")
        << false << QByteArray("0") << true << Codes{TOOL_NOT_STARTED} << 0
        << QStringLiteral("ORVIK_DFU_TOOL") << true;
}

void TestUpdateRuns::toolFailureEndsRun()
{
    QFETCH(bool, withBootloader);
    QFETCH(QByteArray, exits);
    QFETCH(bool, toolBroken);
    QFETCH(Codes, expectedCodes);
    QFETCH(int, toolRunCount);
    QFETCH(QString, detail);
    QFETCH(bool, waitPastTimeout);

    qputenv("FAKE_DFU_EXITS", exits);
    if (toolBroken) {
        // There and executable, so it is chosen, but the system cannot start it.
        QFile::remove(m_tool);
        QFile tool(m_tool);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/nonexistent/interpreter\n");
        tool.close();
        QVERIFY(tool.setPermissions(tool.permissions() | QFileDevice::ExeOwner));
    }
    serveCatalogue(withBootloader);
    makeUpdater(waitPastTimeout ? SHORT_TIMEOUT_MS * 2 : LONG_TIMEOUT_MS);
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(toolRuns().size(), toolRunCount);
    if (expectedCodes.last() == UPDATE_SUCCESS) {
        QCOMPARE(m_accepted.size(), 1);
        QCOMPARE(m_accepted.first().firmware, package("kovra-app").firmware.first());
        return;
    }
    QVERIFY2(lastDetail().contains(detail), qPrintable(lastDetail()));
    QCOMPARE(m_details->last().at(0).toInt(), expectedCodes.last());
    if (!waitPastTimeout)
        return;
    // The run is over: no timeout and no further tool run follow.
    QTest::qWait(SHORT_TIMEOUT_MS * 2 + 500);
    QCOMPARE(codes(), expectedCodes);
    QCOMPARE(toolRuns().size(), toolRunCount);
}

void TestUpdateRuns::hungToolEndedBeforeTimeout_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::newRow("ends when asked") << QByteArray("hang");
    QTest::newRow("ignores the request, killed") << QByteArray("stubborn");
}

void TestUpdateRuns::hungToolEndedBeforeTimeout()
{
    QFETCH(QByteArray, behaviour);
    qputenv("FAKE_DFU_EXITS", behaviour + ",0");
    // Far longer than the test: only being stopped can end it.
    qputenv("FAKE_DFU_HANG_MS", "600000");
    serveCatalogue(false);
    makeUpdater(SHORT_TIMEOUT_MS);
    plug();

    // When the window hears of the timeout, the tool is gone: no new run can meet it.
    QList<bool> toolAliveAtInfo;
    connect(m_updater.get(), &Updater::updateInfo, this, [this, &toolAliveAtInfo]() {
        toolAliveAtInfo.append(processAlive(toolRuns().value(0).pid));
    });
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{TIMEDOUT}, WAIT_MS);
    QCOMPARE(toolAliveAtInfo, QList<bool>{false});
    QVERIFY(lastDetail().contains(QStringLiteral("stopped")));

    // The next run has the bootloader to itself and reports its own result only.
    m_updater->setRunTimeout(LONG_TIMEOUT_MS);
    replugAndUpdate();
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);
    QCOMPARE(toolRuns().size(), 2);
    QTest::qWait(500);
    QCOMPARE(codes(), Codes{UPDATE_SUCCESS});
    disconnect(m_updater.get(), &Updater::updateInfo, this, nullptr);
}

void TestUpdateRuns::toolWaitsForBootloader_data()
{
    QTest::addColumn<int>("bootloaderTimeout");
    QTest::addColumn<int>("runTimeout");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("detail");
    QTest::newRow("bootloader never answers")
        << 1000 << LONG_TIMEOUT_MS << int(NRFUTIL_CRASH) << QStringLiteral("did not answer");
    QTest::newRow("run times out meanwhile")
        << 15000 << SHORT_TIMEOUT_MS << int(TIMEDOUT) << QStringLiteral("stopped");
}

// The tool is started only on a port whose bootloader has answered a ping.
void TestUpdateRuns::toolWaitsForBootloader()
{
    QFETCH(int, bootloaderTimeout);
    QFETCH(int, runTimeout);
    QFETCH(int, expected);
    QFETCH(QString, detail);
    BootloaderSetup silent;
    silent.fault = DfuTarget::Fault::NoAnswer;
    setBootloaders(silent);
    serveCatalogue(false);
    makeUpdater(runTimeout);
    m_updater->setBootloaderTimeout(bootloaderTimeout);
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{expected}, WAIT_MS);
    QVERIFY2(lastDetail().contains(detail), qPrintable(lastDetail()));
    if (expected == NRFUTIL_CRASH)
        QVERIFY2(lastDetail().contains(m_sensor->dfuPort(m_unit)), qPrintable(lastDetail()));
    // Nothing was started then, nor later; the sensor waits in its bootloader.
    QTest::qWait(500);
    QVERIFY(toolRuns().isEmpty());
    QCOMPARE(codes(), Codes{expected});
    QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Bootloader);
}

void TestUpdateRuns::builtinEngine_data()
{
    QTest::addColumn<bool>("withBootloader");
    QTest::addColumn<QByteArray>("appPackage"); // served as the application's package
    QTest::addColumn<int>("initRefusal");       // extended error of the bootloader, 0: none
    QTest::addColumn<Codes>("expectedCodes");
    QTest::addColumn<QList<QByteArray>>("flashed"); // packages whose images were taken, in order
    QTest::addColumn<QString>("detail");

    QTest::newRow("bootloader then application")
        << true << QByteArray("kovra-app") << 0 << Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}
        << QList<QByteArray>{"kovra-bl", "kovra-app"} << QString();
    QTest::newRow("application only")
        << false << QByteArray("kovra-app") << 0 << Codes{UPDATE_SUCCESS}
        << QList<QByteArray>{"kovra-app"} << QString();
    QTest::newRow("bootloader and application in one package")
        << false << QByteArray("kovra-both") << 0 << Codes{UPDATE_SUCCESS}
        << QList<QByteArray>{"kovra-both"} << QString();
    QTest::newRow("init packet refused")
        << false << QByteArray("kovra-app") << int(DfuProtocol::ExtFwVersionFailure)
        << Codes{FIRMWARE_REJECTED} << QList<QByteArray>{}
        << QStringLiteral("the firmware version is too low");
}

// With no DFU tool where ORVIK_DFU_TOOL points, the built-in engine flashes.
void TestUpdateRuns::builtinEngine()
{
    QFETCH(bool, withBootloader);
    QFETCH(QByteArray, appPackage);
    QFETCH(int, initRefusal);
    QFETCH(Codes, expectedCodes);
    QFETCH(QList<QByteArray>, flashed);
    QFETCH(QString, detail);

    serveCatalogue(withBootloader);
    m_server->route(QStringLiteral("/pkg/kovra-app.zip"), 200, packageBytes(appPackage));
    BootloaderSetup setup;
    setup.initRefusal = quint8(initRefusal);
    setBootloaders(setup);
    QFile::remove(m_tool);
    makeUpdater();
    QVERIFY2(m_updater->flasher().startsWith(QStringLiteral("built-in")),
             qPrintable(m_updater->flasher()));
    plug();
    QVERIFY(m_updater->checkPodConnected());

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QVERIFY(toolRuns().isEmpty());

    // What the bootloaders took is the packages' images, byte for byte, in flashing order.
    QVector<QByteArray> expected;
    for (const QByteArray &name : flashed)
        expected += package(name.constData()).firmware;
    QCOMPARE(m_accepted.size(), expected.size());
    QStringList kinds;
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(m_accepted.at(i).firmware.size(), expected.at(i).size());
        QVERIFY2(m_accepted.at(i).firmware == expected.at(i), qPrintable(QString::number(i)));
        kinds.append(dfuImageTypeName(m_accepted.at(i).type));
    }
    // Each image through the port of the bootloader that had just started: the chip resets
    // after a bootloader image, also between two images of one package.
    if (expected.size() == 2)
        QVERIFY(m_accepted.at(0).port != m_accepted.at(1).port);

    // The bar: over each package it rose to 100 % without going back (images in order); no
    // measure between packages and once the run ended.
    QStringList barImages;
    QVector<int> bar;
    for (const auto &change : m_progress) {
        if (change.first < 0) {
            if (!bar.isEmpty())
                QCOMPARE(bar.last(), 100);
            bar.clear();
            continue;
        }
        if (barImages.isEmpty() || barImages.last() != change.second)
            barImages.append(change.second);
        QVERIFY2(bar.isEmpty() || change.first >= bar.last(), qPrintable(change.second));
        bar.append(change.first);
    }
    QCOMPARE(barImages, kinds);
    QCOMPARE(m_updater->progress(), -1);

    if (expectedCodes.last() == UPDATE_SUCCESS) {
        QCOMPARE(m_versionAtInfo.last(), NEW_VERSION);
        QVERIFY(m_details->isEmpty());
        return;
    }
    QCOMPARE(m_details->last().at(0).toInt(), expectedCodes.last());
    QVERIFY2(lastDetail().contains(detail), qPrintable(lastDetail()));
    // Refused before anything was written: the sensor waits in its bootloader.
    QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Bootloader);
}

void TestUpdateRuns::downloadFailureEndsRun_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("fault");
    QTest::newRow("application 404")
        << QStringLiteral("/pkg/kovra-app.zip") << QStringLiteral("404");
    QTest::newRow("bootloader 404") << QStringLiteral("/pkg/kovra-bl.zip") << QStringLiteral("404");
    QTest::newRow("application 500")
        << QStringLiteral("/pkg/kovra-app.zip") << QStringLiteral("500");
    QTest::newRow("bootloader reset mid-body")
        << QStringLiteral("/pkg/kovra-bl.zip") << QStringLiteral("reset");
}

void TestUpdateRuns::downloadFailureEndsRun()
{
    QFETCH(QString, failing);
    QFETCH(QString, fault);
    serveCatalogue(true);
    if (fault == QLatin1String("reset"))
        m_server->route(failing, {200,
                                  packageBytes("x").repeated(100),
                                  {},
                                  TestHttpsServer::Fault::ResetAfterBytes,
                                  100});
    else
        m_server->route(failing, fault.toInt(), "failure");
    makeUpdater(SHORT_TIMEOUT_MS);
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{DOWNLOAD_FAILED}, WAIT_MS);
    QVERIFY2(lastDetail().contains(failing), qPrintable(lastDetail()));
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{DOWNLOAD_FAILED});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QVERIFY(toolRuns().isEmpty());
}

void TestUpdateRuns::unknownBuildEndsRun()
{
    serveCatalogue();
    makeUpdater(SHORT_TIMEOUT_MS);
    EmulatedSensor::Firmware firmware;
    firmware.buildName = "Zed";
    plug(firmware);
    QVERIFY(m_updater->checkPodConnected());

    LogCapture log;
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{INVALID_BUILD_NAME}, WAIT_MS);
    QVERIFY(log.messages().contains(QStringLiteral("Sensor buildname:  \"Zed\"")));
    QVERIFY(lastDetail().contains(QStringLiteral("\"Zed\"")));
    QTest::qWait(SHORT_TIMEOUT_MS + 500);
    QCOMPARE(codes(), Codes{INVALID_BUILD_NAME});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QVERIFY(toolRuns().isEmpty());
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::silentSensorNotLookedUp()
{
    serveCatalogue();
    makeUpdater(SHORT_TIMEOUT_MS);
    // Block 1 of every reply is lost: the sensor never tells its version or build name.
    EmulatedSensor::Faults faults;
    faults.silentReads = {2};
    m_sensor->setFaults(faults);
    plug();
    QVERIFY(m_updater->checkPodConnected());

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{SENSOR_NOT_ANSWERING}, WAIT_MS);
    QVERIFY2(lastDetail().contains(QStringLiteral("LIBUSB_ERROR_TIMEOUT")),
             qPrintable(lastDetail()));
    // Pressed while the plug-in's exchange still runs: the button waits for it, then the
    // sensor is left alone.
    QCOMPARE(m_sensor->commands(), QByteArray("\x13"));
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/updater/app_builds.txt")});
}

void TestUpdateRuns::noDfuCommandBeforePackage()
{
    serveCatalogue(false);
    m_server->neverAnswer(QStringLiteral("/pkg/kovra-app.zip"));
    makeUpdater(SHORT_TIMEOUT_MS);
    plug();

    LogCapture log;
    m_updater->updatePod(QString());
    // The sensor stays in application mode while its package has not arrived.
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{TIMEDOUT}, WAIT_MS);
    QCOMPARE(log.messages(QtInfoMsg), QStringList{QStringLiteral("Timed out")});
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Application);
    QVERIFY(toolRuns().isEmpty());
}

void TestUpdateRuns::packageChecked_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("pin"); // "good", "bad" or "" (none)
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("detail");

    const QByteArray good = packageBytes("kovra-app");
    QTest::newRow("https, checksum good") << "https"
                                          << "good" << good << int(UPDATE_SUCCESS) << "";
    QTest::newRow("https, checksum bad") << "https"
                                         << "bad" << good << int(DOWNLOAD_FAILED) << "SHA-256";
    QTest::newRow("https, no checksum") << "https"
                                        << "" << good << int(UPDATE_SUCCESS) << "";
    QTest::newRow("http, checksum good") << "http"
                                         << "good" << good << int(UPDATE_SUCCESS) << "";
    QTest::newRow("http, no checksum") << "http"
                                       << "" << good << int(DOWNLOAD_FAILED) << "#sha256=";
    QTest::newRow("not a zip") << "https"
                               << "" << QByteArray("<html><body>Moved</body></html>")
                               << int(DOWNLOAD_FAILED) << "web page";
    QTest::newRow("empty") << "https"
                           << "" << QByteArray() << int(DOWNLOAD_FAILED) << "empty";
    QTest::newRow("truncated") << "https"
                               << "" << good.left(good.size() / 2) << int(DOWNLOAD_FAILED)
                               << "app.zip";
    QTest::newRow("manifest names a missing file")
        << "https"
        << ""
        << TestZip::make({{QStringLiteral("manifest.json"),
                           TestZip::manifest({QStringLiteral("application")})},
                          {QStringLiteral("application.bin"), "image"}})
        << int(DOWNLOAD_FAILED) << "application.dat";
}

void TestUpdateRuns::packageChecked()
{
    QFETCH(QString, scheme);
    QFETCH(QString, pin);
    QFETCH(QByteArray, body);
    QFETCH(int, expected);
    QFETCH(QString, detail);

    TestHttpsServer plain(*m_ca, TestHttpsServer::Mode::PlainHttp);
    TestHttpsServer &server = scheme == QLatin1String("http") ? plain : *m_server;
    QByteArray address = server.url(QStringLiteral("/pkg/kovra-app.zip")).toEncoded();
    if (!pin.isEmpty())
        address += "#sha256=" + (pin == QLatin1String("good") ? sha256Hex(body).toUpper()
                                                              : sha256Hex("other bytes"));
    m_server->route(QStringLiteral("/files/updater/app_builds.txt"), 200,
                    "Kovra " + address + "\n");
    server.route(QStringLiteral("/pkg/kovra-app.zip"), 200, body);
    makeUpdater(SHORT_TIMEOUT_MS * 4);
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{expected}, WAIT_MS);
    if (expected == UPDATE_SUCCESS) {
        QCOMPARE(toolRuns().size(), 1);
        QCOMPARE(toolRuns().at(0).package, body);
    } else {
        QVERIFY2(lastDetail().contains(detail), qPrintable(lastDetail()));
        // Nothing flashed, and the sensor was left running its application.
        QVERIFY(toolRuns().isEmpty());
        QVERIFY(!m_sensor->commands().contains('\x12'));
        QCOMPARE(m_sensor->mode(m_unit), EmulatedSensor::Mode::Application);
    }
    // The pin never goes to the server; unpinned http is not even fetched.
    const QStringList asked = server.requests();
    if (scheme == QLatin1String("http") && pin.isEmpty())
        QVERIFY(!asked.contains(QStringLiteral("/pkg/kovra-app.zip")));
    else
        QVERIFY(asked.contains(QStringLiteral("/pkg/kovra-app.zip")));
    for (const QString &request : asked)
        QVERIFY(!request.contains(QLatin1Char('#')));
}

void TestUpdateRuns::chosenPackageChecked_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("inBootloader");
    QTest::newRow("not a zip") << QByteArray("just text") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not a zip, sensor in its bootloader") << QByteArray("just text") << true;
}

void TestUpdateRuns::chosenPackageChecked()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, inBootloader);
    serveCatalogue();
    makeUpdater();
    plugIn(inBootloader);
    const QString path = writeChosen(QStringLiteral("chosen.zip"), body);
    QVERIFY(!path.isEmpty());

    m_updater->updatePod(path);
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{DOWNLOAD_FAILED}, WAIT_MS);
    QVERIFY2(lastDetail().contains(QDir::toNativeSeparators(path)), qPrintable(lastDetail()));
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QTest::qWait(200);
    QVERIFY(toolRuns().isEmpty());
}

// One byte now and then keeps a stall timer happy for ever: the fetch's total deadline ends
// it, and the next press fetches again.
void TestUpdateRuns::catalogueTricklingAtStart()
{
    const QString path = QStringLiteral("/files/updater/app_builds.txt");
    serveCatalogue(false);
    m_server->trickle(path, 200);
    makeUpdater(LONG_TIMEOUT_MS, false);
    m_updater->setCatalogueTimeout(1000);
    QSignalSpy loaded(m_updater.get(), &Updater::buildListLoaded);
    QVERIFY(loaded.wait(WAIT_MS));
    QCOMPARE(loaded.at(0).at(0).toBool(), false);

    serveCatalogue(false);
    plug();
    QVERIFY(m_updater->checkPodConnected());
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);
    QCOMPARE(m_server->requests().count(path), 2);
}

void TestUpdateRuns::catalogueStalledAtStart()
{
    const QString path = QStringLiteral("/files/updater/app_builds.txt");
    serveCatalogue(false);
    m_server->neverAnswer(path);
    makeUpdater(LONG_TIMEOUT_MS, false);
    m_updater->setDownloadStallTimeout(300);
    QSignalSpy loaded(m_updater.get(), &Updater::buildListLoaded);
    QVERIFY(loaded.wait(WAIT_MS));
    QCOMPARE(loaded.at(0).at(0).toBool(), false);

    // The next online run asks again, and gets it (with the stall limit as shipped).
    m_updater->setDownloadStallTimeout(FileDownloader::DEFAULT_STALL_TIMEOUT_MS);
    serveCatalogue(false);
    plug();
    QVERIFY(m_updater->checkPodConnected());
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);
    QCOMPARE(m_server->requests().count(path), 2);
}

void TestUpdateRuns::catalogueCannotBeSaved()
{
    serveCatalogue(false);
    // A folder where the catalogue is to be stored: it arrives but cannot be kept.
    QVERIFY(QDir().mkpath(dl("app_builds.txt")));
    makeUpdater();
    QVERIFY(m_updater->appBuilds().isEmpty());
    plug();
    QVERIFY(m_updater->checkPodConnected());

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{FILE_NOT_SAVED}, WAIT_MS);
    QVERIFY2(lastDetail().contains(QStringLiteral("app_builds.txt")), qPrintable(lastDetail()));
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QDir().rmdir(dl("app_builds.txt"));
}

void TestUpdateRuns::packageCannotBeSaved_data()
{
    QTest::addColumn<bool>("symlink"); // else: a folder where the file belongs
    QTest::newRow("symbolic link planted in dl") << true;
    QTest::newRow("a folder in the file's place") << false;
}

void TestUpdateRuns::packageCannotBeSaved()
{
    QFETCH(bool, symlink);
    serveCatalogue(false);
    makeUpdater();
    const QString outside = QDir::current().absoluteFilePath(QStringLiteral("outside.zip"));
    QFile::remove(dl("app.zip"));
    if (symlink)
        QVERIFY(QFile::link(outside, dl("app.zip")));
    else
        QVERIFY(QDir().mkpath(dl("app.zip")));
    plug();

    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{FILE_NOT_SAVED}, WAIT_MS);
    QVERIFY2(lastDetail().contains(QStringLiteral("app.zip")), qPrintable(lastDetail()));
    QVERIFY(!QFile::exists(outside));
    QVERIFY(!m_sensor->commands().contains('\x12'));
    QVERIFY(toolRuns().isEmpty());
    QFile::remove(dl("app.zip"));
    QDir().rmdir(dl("app.zip"));
}

void TestUpdateRuns::catalogueFetchedAgain_data()
{
    QTest::addColumn<bool>("failAtStart");
    QTest::addColumn<bool>("failAgain");
    QTest::addColumn<Codes>("expectedCodes");
    QTest::newRow("failed at start, then works") << true << false << Codes{UPDATE_SUCCESS};
    QTest::newRow("fails again") << true << true << Codes{DOWNLOAD_FAILED};
    QTest::newRow("update before it arrived") << false << false << Codes{UPDATE_SUCCESS};
}

void TestUpdateRuns::catalogueFetchedAgain()
{
    QFETCH(bool, failAtStart);
    QFETCH(bool, failAgain);
    QFETCH(Codes, expectedCodes);
    const QString path = QStringLiteral("/files/updater/app_builds.txt");

    serveCatalogue(false);
    if (failAtStart)
        m_server->route(path, 404, "Not Found");
    makeUpdater(LONG_TIMEOUT_MS, failAtStart);
    QVERIFY(m_updater->appBuilds().isEmpty());
    plug();
    QVERIFY(m_updater->checkPodConnected());

    if (failAtStart && !failAgain)
        serveCatalogue(false);
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), expectedCodes, WAIT_MS);
    QCOMPARE(m_server->requests().count(path), failAtStart ? 2 : 1);
    QCOMPARE(toolRuns().size(), failAgain ? 0 : 1);
    if (failAgain)
        QVERIFY2(lastDetail().contains(path), qPrintable(lastDetail()));
}

void TestUpdateRuns::bootloaderFlagFollowsEachEntry()
{
    serveCatalogue(true);
    makeUpdater();
    plug();
    QVERIFY(m_updater->checkPodConnected());
    m_updater->updatePod(QString());
    QTRY_COMPARE_WITH_TIMEOUT(codes(), (Codes{BOOTLOADER_UPDATE_SUCCESS, UPDATE_SUCCESS}), WAIT_MS);

    // Another sensor whose entry names no bootloader: it must not wait for one.
    EmulatedSensor::Firmware tarn;
    tarn.buildName = "tarn";
    replugAndUpdate(tarn);
    QTRY_COMPARE_WITH_TIMEOUT(codes(), Codes{UPDATE_SUCCESS}, WAIT_MS);

    const QVector<ToolRun> runs = toolRuns();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(2).packagePath(), dl("app.zip"));
    QCOMPARE(runs.at(2).package, packageBytes("tarn-app"));
}

void TestUpdateRuns::oneReportPerEventAcrossRuns()
{
    serveCatalogue(false);
    qputenv("FAKE_DFU_EXITS", "0,1,0");
    makeUpdater(SHORT_TIMEOUT_MS * 2);
    for (const Codes &expected :
         {Codes{UPDATE_SUCCESS}, Codes{NRFUTIL_CRASH}, Codes{UPDATE_SUCCESS}}) {
        replugAndUpdate();
        QTRY_COMPARE_WITH_TIMEOUT(codes(), expected, WAIT_MS);
    }
    // No run left armed: no timeout, no report of an earlier run.
    QTest::qWait(SHORT_TIMEOUT_MS * 2 + 500);
    QCOMPARE(codes(), Codes{UPDATE_SUCCESS});
    QCOMPARE(toolRuns().size(), 3);
}

QTEST_GUILESS_MAIN(TestUpdateRuns)
#include "tst_updateruns.moc"
