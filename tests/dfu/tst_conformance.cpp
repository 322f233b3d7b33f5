// Nordic's own serial DFU host (npm package pc-nrf-dfu-js, driven by nordic/flash.js) and the
// product's engine, each against its own emulated bootloader on a pty with the same settings.
// Nordic's host vouches for the emulation; the engine has to leave the same bytes behind.
#include "dfu/dfuflasher.h"
#include "firmwarepackage.h"

#include "dfuinitpacket.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"
#include "testzip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace {

// Bounds, never expectations: a row that works ends long before them.
constexpr int nordicTimeoutMs = 60000;
constexpr int engineTimeoutMs = 60000;
constexpr int portWaitMs = 10000;
constexpr int readyTimeoutMs = 10000;

QByteArray pattern(int size, int seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 29 + seed * 7 + i / 89) & 0xFF);
    // SLIP's special bytes, so that escaping decides how much fits a frame.
    for (int i = seed % 7; i < size; i += 11)
        out[i] = char(i % 2 ? 0xC0 : 0xDB);
    return out;
}

enum class Setup {
    None,
    CorruptOneCrc,
    SilentStart,
    PingUnsupported,
    FlashTiming,
};

struct Image
{
    DfuImageType type;
    int size;
};

// A package as Nordic's tools write it: manifest entries in flashing order (SoftDevice,
// bootloader, application), which is the order Nordic's host flashes them in.
struct Package
{
    QString path;
    QVector<QByteArray> firmware;
    QVector<DfuAcceptedImage> accepted; // what the bootloader must report, in order
};

Package writePackage(const QString &path, const QVector<Image> &images)
{
    Package out;
    TestZip::Entries entries;
    QStringList kinds;
    int seed = 3;
    for (const Image &spec : images) {
        const QString kind = dfuImageTypeName(spec.type);
        const QByteArray firmware = pattern(spec.size, seed++);
        DfuInitPacket init;
        init.type = spec.type;
        init.setVersion(QStringLiteral("3.1.4"));
        init.buildName = "Kovra";
        init.imageSize = quint32(firmware.size());
        init.imageCrc = DfuProtocol::crc32(firmware);
        init.imageHash = DfuInitPacket::sha256(firmware);
        entries.append({kind + QStringLiteral(".dat"), init.serialize()});
        entries.append({kind + QStringLiteral(".bin"), firmware});
        kinds.append(kind);
        out.firmware.append(firmware);
        DfuAcceptedImage accepted;
        accepted.type = spec.type;
        accepted.version = init.version();
        accepted.buildName = init.buildName;
        accepted.size = init.imageSize;
        accepted.crc = init.imageCrc;
        out.accepted.append(accepted);
    }
    entries.prepend({QStringLiteral("manifest.json"), TestZip::manifest(kinds)});
    if (TestZip::write(path, entries))
        out.path = path;
    return out;
}

// A chip in its bootloader behind a pty. Accepting an image resets it: its port goes away
// and, while images remain, comes back under the next name (ttyACM0, ttyACM1, ...), so that
// a host that clings to the old name is caught.
class EmulatedChip : public QObject
{
public:
    // With flashTiming, answers wait for the flash's erase and write times.
    EmulatedChip(const QString &dir, int images, bool flashTiming)
        : m_dir(dir)
        , m_images(images)
    {
        target.setResetHandler([this](const DfuAcceptedImage &) {
            m_resetDue = true;
            m_drain.start();
        });
        if (flashTiming) {
            target.setFlashTiming(true);
            m_link = std::make_unique<PtyLink>(&target);
        } else {
            m_link = std::make_unique<PtyLink>(
                [this](const QByteArray &data) { return received(data); });
        }
        m_drain.setInterval(5);
        connect(&m_drain, &QTimer::timeout, this, &EmulatedChip::resetOnceRead);
    }
    ~EmulatedChip() override { closeProbe(); }

    DfuTarget target;

    // One port name per image, in order.
    QStringList portNames() const
    {
        QStringList names;
        for (int i = 0; i < m_images; ++i)
            names.append(portName(i));
        return names;
    }
    // The port while plugged, empty while the chip resets or after the last image.
    QString currentPort() const { return m_link->isPlugged() ? portName(m_plugs - 1) : QString(); }
    int resets() const { return m_resets; }
    // Silent for this long from the host's first bytes, however long the host takes to start
    // (without flash timing).
    void setSilentStart(int ms) { m_silentMs = ms; }

    bool plug()
    {
        if (!m_link->plug(portName(m_plugs)))
            return false;
        ++m_plugs;
        // The slave's input queue tells when the host has read everything sent to it.
        m_probe = ::open(QFile::encodeName(m_link->devicePath()).constData(),
                         O_RDWR | O_NOCTTY | O_NONBLOCK);
        return m_probe >= 0;
    }

private:
    QString portName(int index) const { return m_dir + QStringLiteral("/ttyACM%1").arg(index); }

    QByteArray received(const QByteArray &data)
    {
        if (m_silentMs > 0) {
            target.setSilentFor(m_silentMs);
            m_silentMs = 0;
        }
        return target.feed(data);
    }

    // The Execute's response reaches the host before the port goes: on a pty, a hang-up
    // throws away what the other side has not read yet.
    void resetOnceRead()
    {
        int unread = 0;
        if (m_link->heldAnswers() > 0 ||
            (m_probe >= 0 && ::ioctl(m_probe, FIONREAD, &unread) == 0 && unread > 0))
            return;
        m_drain.stop();
        m_resetDue = false;
        ++m_resets;
        closeProbe();
        m_link->unplug();
        target.reset();
        if (m_plugs < m_images)
            QTimer::singleShot(100, this, [this] { QVERIFY(plug()); });
    }

    void closeProbe()
    {
        if (m_probe >= 0)
            ::close(m_probe);
        m_probe = -1;
    }

    QString m_dir;
    int m_images;
    int m_plugs = 0;
    int m_resets = 0;
    int m_silentMs = 0;
    int m_probe = -1;
    bool m_resetDue = false;
    QTimer m_drain;
    std::unique_ptr<PtyLink> m_link;
};

struct Settings
{
    QVector<Image> images;
    int mtu = 131;
    int prn = 0;
    Setup setup = Setup::None;
};

void configure(EmulatedChip &chip, const Settings &settings)
{
    DfuTarget &target = chip.target;
    target.setMtu(quint16(settings.mtu));
    switch (settings.setup) {
    case Setup::None:
        break;
    case Setup::CorruptOneCrc:
        target.setCorruptNextCrc();
        break;
    case Setup::SilentStart:
        chip.setSilentStart(300);
        break;
    case Setup::PingUnsupported:
        target.setPingUnsupported(true);
        break;
    case Setup::FlashTiming: // made with the chip
        break;
    }
}

struct HostRun
{
    bool ok = false;
    QString result; // what the host said, for the failure message
};

QString nordicDir()
{
    return QStringLiteral(NORDIC_DIR);
}

// Empty when Nordic's host is installed and node is there; otherwise why not.
QString nordicHostMissing(QString *node)
{
    *node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node->isEmpty())
        return QStringLiteral("node is not on PATH; scripts/setup installs nodejs and npm");
    // The stamp is only there once the last install went through.
    if (QFileInfo::exists(nordicDir() + QStringLiteral("/installed.stamp")) &&
        QFileInfo::exists(nordicDir() + QStringLiteral("/node_modules/pc-nrf-dfu-js/package.json")))
        return QString();
    QFile error(nordicDir() + QStringLiteral("/install-error.txt"));
    const QString why = error.open(QIODevice::ReadOnly)
                            ? QString::fromUtf8(error.readAll())
                            : QStringLiteral("the build did not run its install step");
    return QStringLiteral("Nordic's DFU host (pc-nrf-dfu-js) is not installed in %1: %2")
        .arg(nordicDir(), why);
}

// Nordic's host, as a child process; the chip answers in this process's event loop.
HostRun runNordic(const QString &node, const QString &package, const QStringList &ports, int prn)
{
    QStringList args{nordicDir() + QStringLiteral("/flash.js"),
                     QStringLiteral("--zip"),
                     package,
                     QStringLiteral("--prn"),
                     QString::number(prn),
                     QStringLiteral("--wait-ms"),
                     QString::number(portWaitMs)};
    for (const QString &port : ports)
        args << QStringLiteral("--port") << port;
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(nordicTimeoutMs, &loop, &QEventLoop::quit);
    process.start(node, args);
    loop.exec();
    HostRun run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        run.result = QStringLiteral("still running after %1 ms, killed; ").arg(nordicTimeoutMs);
    }
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
             process.error() != QProcess::FailedToStart;
    run.result += QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
                      .arg(process.exitCode())
                      .arg(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                           QString::fromUtf8(process.readAllStandardError()).trimmed());
    return run;
}

// The product's engine, in-process: the one place that knows how DfuFlasher is driven. After
// a reset the chip's next port is chip.currentPort() (empty until it is there).
HostRun runEngine(EmulatedChip &chip, const QString &package, int prn)
{
    DfuFlasher flasher;
    flasher.setPacketReceiptNotification(quint16(prn));
    HostRun run;
    bool finished = false;
    QEventLoop loop;
    QObject::connect(
        &flasher, &Flasher::finished, &loop, [&](Flasher::Outcome outcome, const QString &reason) {
            finished = true;
            run.ok = outcome == Flasher::Outcome::Flashed;
            run.result = QStringLiteral("outcome %1: %2").arg(int(outcome)).arg(reason);
            loop.quit();
        });
    FirmwarePackage images;
    QString why;
    if (!FirmwarePackage::read(package, &images, &why)) {
        run.result = QStringLiteral("the package: ") + why;
        return run;
    }
    // The chip comes back under a new name after an image that resets it; until then its old
    // port is not where it came back.
    flasher.setPortFinder([&chip](const QString &lost) {
        const QString port = chip.currentPort();
        return port == lost ? QString() : port;
    });
    flasher.flash(images, chip.currentPort(), readyTimeoutMs);
    if (!finished) {
        QTimer::singleShot(engineTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!finished) {
        flasher.stop(1000);
        run.result = QStringLiteral("not finished after %1 ms").arg(engineTimeoutMs);
    }
    return run;
}

QString counters(const EmulatedChip &chip)
{
    const DfuTarget &target = chip.target;
    return QStringLiteral("accepted %1 image(s), resets %2, largest frame %3 (decoded %4 of %5), "
                          "dropped frames %6, unaligned writes %7, data bytes written %8")
        .arg(target.acceptedImages().size())
        .arg(chip.resets())
        .arg(target.largestFrame())
        .arg(target.largestRequest())
        .arg(target.receiveBufferSize())
        .arg(target.droppedFrames())
        .arg(target.unalignedWrites())
        .arg(target.dataBytesWritten());
}

// Empty when both hold the same images; otherwise where they first differ.
QString firstDifference(const QVector<QByteArray> &actual, const QVector<QByteArray> &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("%1 image(s) instead of %2").arg(actual.size()).arg(expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        const QByteArray &a = actual.at(i);
        const QByteArray &e = expected.at(i);
        const int common = int(qMin(a.size(), e.size()));
        for (int at = 0; at < common; ++at)
            if (a.at(at) != e.at(at))
                return QStringLiteral("image %1 differs first at byte %2 (0x%3 instead of 0x%4)")
                    .arg(i + 1)
                    .arg(at)
                    .arg(quint8(a.at(at)), 2, 16, QLatin1Char('0'))
                    .arg(quint8(e.at(at)), 2, 16, QLatin1Char('0'));
        if (a.size() != e.size())
            return QStringLiteral("image %1 has %2 bytes instead of %3")
                .arg(i + 1)
                .arg(a.size())
                .arg(e.size());
    }
    return QString();
}

// What one host left in its chip, checked against the package.
struct Outcome
{
    HostRun run;
    QVector<QByteArray> firmware;
    QVector<DfuAcceptedImage> accepted;
    QString counters;
    int droppedFrames = 0;
    int unalignedWrites = 0;
    qint64 dataBytesWritten = 0;
};

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(QVector<Image>)

class TestConformance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nordicHost_data() { rows(); }
    void nordicHost();
    void builtInEngine_data() { rows(); }
    void builtInEngine();
    void hostsAgree_data() { rows(); }
    void hostsAgree();

private:
    void rows();
    Settings settings() const;
    bool nordicReady(QString *node);
    Outcome flashWith(const Settings &settings, const QString &name,
                      const std::function<HostRun(EmulatedChip &)> &host);
    Outcome flashWithNordic(const Settings &settings, const QString &node);
    Outcome flashWithEngine(const Settings &settings);
    void checkClean(const Outcome &outcome, const Package &package, Setup setup);

    QTemporaryDir m_dir;
    int m_runs = 0;
    Package m_package;
};

void TestConformance::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qRegisterMetaType<Flasher::Outcome>();
}

void TestConformance::rows()
{
    QTest::addColumn<QVector<Image>>("images");
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("prn");
    QTest::addColumn<Setup>("setup");
    // Where Nordic's host is known to fail (and ours must not): part of its error, and why.
    QTest::addColumn<QString>("nordicError");
    QTest::addColumn<QString>("difference");

    const QVector<Image> app{{DfuImageType::Application, 10000}};
    const QVector<Image> blApp{{DfuImageType::Bootloader, 6000}, {DfuImageType::Application, 9000}};
    const QVector<Image> sdBl1App{{DfuImageType::SoftDeviceBootloader, 16000},
                                  {DfuImageType::Application, 9000}};
    const QVector<Image> sdBlApp{{DfuImageType::SoftDevice, 12000},
                                 {DfuImageType::Bootloader, 6000},
                                 {DfuImageType::Application, 9000}};

    QTest::newRow("application") << app << 131 << 0 << Setup::None << QString() << QString();
    QTest::newRow("bootloader, application")
        << blApp << 131 << 0 << Setup::None << QString() << QString();
    QTest::newRow("SoftDevice and bootloader in one, application")
        << sdBl1App << 131 << 0 << Setup::None << QString() << QString();
    QTest::newRow("SoftDevice, bootloader, application")
        << sdBlApp << 131 << 0 << Setup::None << QString()
        << QStringLiteral("each host must flash in manifest order, the SoftDevice first");
    QTest::newRow("MTU 23") << app << 23 << 0 << Setup::None << QString() << QString();
    QTest::newRow("MTU 2051") << app << 2051 << 0 << Setup::None << QString() << QString();
    QTest::newRow("PRN 10") << app << 131 << 10 << Setup::None << QString() << QString();
    QTest::newRow("PRN 10, MTU 23, bootloader, application")
        << blApp << 23 << 10 << Setup::None << QString() << QString();
    QTest::newRow("a CRC answer corrupted once")
        << app << 131 << 0 << Setup::CorruptOneCrc << QString() << QString();
    QTest::newRow("silent start")
        << app << 131 << 0 << Setup::SilentStart
        << QStringLiteral("Timeout while reading from serial transport")
        << QStringLiteral("Nordic's host sends Set PRN once and waits 5 s for its answer");
    QTest::newRow("Ping unsupported") << app << 131 << 0 << Setup::PingUnsupported << QString()
                                      << QStringLiteral("Nordic's host never pings");
    QTest::newRow("flash erase and write times")
        << blApp << 131 << 10 << Setup::FlashTiming << QString() << QString();
}

Settings TestConformance::settings() const
{
    QFETCH(QVector<Image>, images);
    QFETCH(int, mtu);
    QFETCH(int, prn);
    QFETCH(Setup, setup);
    Settings s;
    s.images = images;
    s.mtu = mtu;
    s.prn = prn;
    s.setup = setup;
    return s;
}

bool TestConformance::nordicReady(QString *node)
{
    const QString missing = nordicHostMissing(node);
    if (missing.isEmpty())
        return true;
    QTest::qFail(qPrintable(missing), __FILE__, __LINE__);
    return false;
}

// One host against a fresh emulated chip with the row's settings, in a folder of its own (port
// names and package of their own).
Outcome TestConformance::flashWith(const Settings &settings, const QString &name,
                                   const std::function<HostRun(EmulatedChip &)> &host)
{
    const QString dir = m_dir.filePath(name + QString::number(++m_runs));
    QDir().mkpath(dir);
    m_package = writePackage(dir + QStringLiteral("/package.zip"), settings.images);
    EmulatedChip chip(dir, settings.images.size(), settings.setup == Setup::FlashTiming);
    configure(chip, settings);
    Outcome out;
    if (m_package.path.isEmpty() || !chip.plug()) {
        out.run.result = QStringLiteral("no package or no pty");
        return out;
    }
    out.run = host(chip);
    out.firmware = chip.target.acceptedFirmware();
    out.accepted = chip.target.acceptedImages();
    out.counters = counters(chip);
    out.droppedFrames = chip.target.droppedFrames();
    out.unalignedWrites = chip.target.unalignedWrites();
    out.dataBytesWritten = chip.target.dataBytesWritten();
    return out;
}

Outcome TestConformance::flashWithNordic(const Settings &settings, const QString &node)
{
    return flashWith(settings, QStringLiteral("nordic"), [&](EmulatedChip &chip) {
        return runNordic(node, m_package.path, chip.portNames(), settings.prn);
    });
}

Outcome TestConformance::flashWithEngine(const Settings &settings)
{
    return flashWith(settings, QStringLiteral("engine"), [&](EmulatedChip &chip) {
        return runEngine(chip, m_package.path, settings.prn);
    });
}

void TestConformance::checkClean(const Outcome &outcome, const Package &package, Setup setup)
{
    const QString report = outcome.run.result + QStringLiteral("\nbootloader: ") + outcome.counters;
    QVERIFY2(outcome.run.ok, qPrintable(report));
    // A frame the bootloader drops is a request never answered: a real chip would stall. An
    // unaligned write mid-object fails on most nRF flash.
    QVERIFY2(outcome.droppedFrames == 0, qPrintable(report));
    QVERIFY2(outcome.unalignedWrites == 0, qPrintable(report));
    const QString difference = firstDifference(outcome.firmware, package.firmware);
    QVERIFY2(difference.isEmpty(), qPrintable(difference + QStringLiteral("\n") + report));
    QCOMPARE(outcome.accepted, package.accepted);
    qint64 packageSize = 0;
    for (const QByteArray &firmware : package.firmware)
        packageSize += firmware.size();
    // The wrong CRC was taken as a failed object, which went out again.
    if (setup == Setup::CorruptOneCrc)
        QVERIFY2(outcome.dataBytesWritten > packageSize, qPrintable(report));
}

void TestConformance::nordicHost()
{
    QFETCH(QString, nordicError);
    QFETCH(QString, difference);
    QString node;
    if (!nordicReady(&node))
        return;
    const Settings s = settings();
    const Outcome nordic = flashWithNordic(s, node);
    if (!nordicError.isEmpty()) {
        // Known: the emulation must not be kinder than the chip to Nordic's host.
        const QString report = difference + QStringLiteral("\n") + nordic.run.result;
        QVERIFY2(!nordic.run.ok, qPrintable(report));
        QVERIFY2(nordic.run.result.contains(nordicError), qPrintable(report));
        QVERIFY2(nordic.accepted.isEmpty(), qPrintable(nordic.counters));
        return;
    }
    checkClean(nordic, m_package, s.setup);
}

void TestConformance::builtInEngine()
{
    const Settings s = settings();
    const Outcome engine = flashWithEngine(s);
    checkClean(engine, m_package, s.setup);
}

void TestConformance::hostsAgree()
{
    QFETCH(QString, nordicError);
    if (!nordicError.isEmpty())
        QSKIP("Nordic's host fails this row by design; builtInEngine covers it");
    QString node;
    if (!nordicReady(&node))
        return;
    const Settings s = settings();
    const Outcome nordic = flashWithNordic(s, node);
    const Outcome engine = flashWithEngine(s);
    QVERIFY2(nordic.run.ok, qPrintable(nordic.run.result + QStringLiteral("\n") + nordic.counters));
    QVERIFY2(engine.run.ok, qPrintable(engine.run.result + QStringLiteral("\n") + engine.counters));
    const QString difference = firstDifference(engine.firmware, nordic.firmware);
    QVERIFY2(difference.isEmpty(),
             qPrintable(QStringLiteral("the engine against Nordic's host: ") + difference));
    QCOMPARE(engine.accepted, nordic.accepted);
}

QTEST_GUILESS_MAIN(TestConformance)
#include "tst_conformance.moc"
