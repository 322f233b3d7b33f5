// orvik-sim as its drivers use it: the sensor plugged, swapped and pulled through the control
// FIFO, a second sensor, the chip's reset after an image (the stand-in DFU tool flashing it
// inside the world), and options it must refuse. Seen through its JSON state file.

#include "dfupackage.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test runs its own simulator process: startWorld() launches it, control() writes commands
// into its FIFO, and state() parses state.json afresh on each call. Nothing is cached between
// calls, so the QTRY_ macros can poll unitMode() or events() until the simulator has caught up.
class TestOrvikSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void controlFifo();
    void secondSensor();
    void imageResetsTheChip_data();
    void imageResetsTheChip();
    void refusedOptions_data();
    void refusedOptions();

private:
    bool startWorld(const QStringList &options);
    QJsonObject state() const;
    QString unitMode(int unit) const;
    void control(const QByteArray &line);
    QString makePackage(const QString &name, const QStringList &arguments);
    QStringList events() const;

    std::unique_ptr<QTemporaryDir> m_dir; // a fresh one per test
    // A member, not a local of startWorld(), so that cleanup() can stop the process even when a
    // failed check has left the test function early.
    QProcess m_sim;
    QString m_umockdevDir; // the world's testbed, for programs run inside it
};

void TestOrvikSim::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOrvikSim::cleanup()
{
    // The request to terminate gets 10 s before the kill. The last wait collects a killed process,
    // so it is gone before init() replaces the folder it writes to.
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.terminate();
        if (!m_sim.waitForFinished(10000))
            m_sim.kill();
        m_sim.waitForFinished(5000);
    }
}

bool TestOrvikSim::startWorld(const QStringList &options)
{
    const QString fifo = m_dir->path() + "/control";
    // mkfifo() fails when the name exists, so startWorld() works once per test folder. The FIFO is
    // made before the simulator that is given its path starts.
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        return false;
    m_sim.start("umockdev-wrapper", QStringList{ORVIK_SIM_PATH, "--state",
                                                m_dir->path() + "/state.json", "--control", fifo} +
                                        options);
    if (!m_sim.waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Output comes in arbitrary pieces, so it is gathered in one buffer and searched whole. Each
    // wait lasts at most 500 ms, which keeps the 20 s deadline close, and a process that has
    // exited ends the loop at once with false.
    while (!out.contains("world ready") && clock.elapsed() < 20000) {
        m_sim.waitForReadyRead(500);
        out += m_sim.readAllStandardOutput();
        if (m_sim.state() == QProcess::NotRunning)
            return false;
    }
    // The testbed folder is printed among the start-up output; \S+ takes it up to the next white
    // space. Without a match m_umockdevDir becomes empty, which imageResetsTheChip() checks before
    // using it.
    const QRegularExpression dir("UMOCKDEV_DIR=(\\S+)");
    m_umockdevDir = dir.match(QString::fromLocal8Bit(out)).captured(1);
    return out.contains("world ready");
}

QString TestOrvikSim::makePackage(const QString &name, const QStringList &arguments)
{
    const QString path = m_dir->filePath(name);
    QProcess mkpkg;
    mkpkg.start(MKPKG_PATH,
                arguments + QStringList{"--version", "2.1.0", "--build", "Kovra", "-o", path});
    if (!mkpkg.waitForFinished(60000) || mkpkg.exitCode() != 0)
        return {};
    return path;
}

QStringList TestOrvikSim::events() const
{
    QStringList out;
    for (const QJsonValue &event : state().value("events").toArray())
        out.append(event.toString());
    return out;
}

QJsonObject TestOrvikSim::state() const
{
    QFile file(m_dir->path() + "/state.json");
    // A missing file gives an empty object, and so does text that does not parse. A poll that
    // meets the file half written therefore sees no units and tries again.
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString TestOrvikSim::unitMode(int unit) const
{
    const QJsonArray units = state().value("units").toArray();
    // "none" means the state lists no such unit, while "absent" is a mode the simulator reports
    // for a unit it knows. With no state file the array has size 0, so unit 0 gives "none".
    return unit < units.size() ? units[unit].toObject().value("mode").toString() : "none";
}

void TestOrvikSim::control(const QByteArray &line)
{
    // Opening a FIFO for writing blocks until some process has it open for reading, so this needs
    // a world that is already running.
    const int fd = ::open(QFile::encodeName(m_dir->path() + "/control").constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    // The newline ends the command. Line and newline go out in a single write(), and the
    // comparison below catches a short one.
    const QByteArray bytes = line + '\n';
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

void TestOrvikSim::controlFifo()
{
    QVERIFY(startWorld({"--version", "2.3.4"}));
    // Compared without polling: the state file must already be right when "world ready" has been
    // printed.
    QCOMPARE(unitMode(0), QString("application"));

    control("unplug");
    QTRY_COMPARE(unitMode(0), QString("absent"));
    control("plug bootloader");
    QTRY_COMPARE(unitMode(0), QString("bootloader"));
    const QString firstPort =
        state().value("units").toArray()[0].toObject().value("port").toString();
    QVERIFY(firstPort.startsWith("/dev/ttyACM"));
    // A swap without an unplug between: a fresh port, and back to the same firmware.
    control("plug bootloader");
    // The mode reads "bootloader" both before and after this swap, so polling it would prove
    // nothing. The list of DFU ports growing from one to two shows that the swap took place.
    QTRY_COMPARE(state().value("dfuPorts").toArray().size(), 2);
    control("plug application");
    QTRY_COMPARE(unitMode(0), QString("application"));
    QCOMPARE(state().value("version").toString(), QString("2.3.4"));
    // The start counts as the first enumeration and the three plugs as the others, 1 + 3 = 4; the
    // unplug adds none.
    QCOMPARE(state().value("units").toArray()[0].toObject().value("enumerations").toInt(), 4);

    control("jump");
    // The refusal shows up as an event. Turning the whole array into JSON text lets a single
    // search cover all events, wherever the message stands.
    QTRY_VERIFY(QJsonDocument(state().value("events").toArray())
                    .toJson()
                    .contains("control: unknown command"));
    QCOMPARE(unitMode(0), QString("application"));
}

void TestOrvikSim::secondSensor()
{
    QVERIFY(startWorld({"--second-application", "--second-dfu-port"}));
    QCOMPARE(unitMode(0), QString("application"));
    QCOMPARE(unitMode(1), QString("application"));
    QCOMPARE(unitMode(2), QString("bootloader"));
    // The driver's sensor is unit 0 only.
    control("unplug");
    QTRY_COMPARE(unitMode(0), QString("absent"));
    // Read after unit 0 has gone, so an unplug that also took the second sensor would be noticed.
    QCOMPARE(unitMode(1), QString("application"));
}

void TestOrvikSim::imageResetsTheChip_data()
{
    QTest::addColumn<QStringList>("images"); // mkpkg's types, in one package
    QTest::addColumn<QStringList>("after");  // the sensor's modes after the first port, in order
    QTest::addColumn<QStringList>("flashTiming");

    QTest::newRow("bootloader: a new bootloader port")
        << QStringList{"bootloader"} << QStringList{"absent", "bootloader"} << QStringList();
    QTest::newRow("application: the application boots")
        << QStringList{"application"} << QStringList{"absent", "application"}
        << QStringList{"--flash-timing", "off"};
    // Two images mean two resets, so the port leaves twice: once before the new bootloader comes
    // back and once before the application boots.
    QTest::newRow("both in one zip: the tool waits for the new port")
        << QStringList{"bootloader", "application"}
        << QStringList{"absent", "bootloader", "absent", "application"} << QStringList();
}

// Nordic's bootloader resets once it has taken an image: the port leaves, and what comes
// back follows from the image. The stand-in tool runs inside the world, as the product
// would run it.
void TestOrvikSim::imageResetsTheChip()
{
    QFETCH(QStringList, images);
    QFETCH(QStringList, after);
    QFETCH(QStringList, flashTiming);

    DfuPackage package;
    // Each mkpkg run yields a zip for a single type; their images are appended in the row's order,
    // which is the order the accepted list is compared with later.
    for (const QString &type : images) {
        DfuPackage one;
        const QString path = makePackage(type + ".zip", {"--type", type, "--size", "9000"});
        QVERIFY(DfuPackage::read(path, &one));
        package.images += one.images;
    }
    const QString zip = m_dir->filePath("package.zip");
    QVERIFY(package.write(zip));

    QVERIFY(startWorld(
        QStringList{"--sensor", "bootloader", "--bl-restart-ms", "100", "--app-boot-ms", "100"} +
        flashTiming));
    QVERIFY(!m_umockdevDir.isEmpty());
    QTRY_COMPARE(unitMode(0), QString("bootloader"));
    const QString firstPort =
        state().value("units").toArray()[0].toObject().value("port").toString();
    QVERIFY(firstPort.startsWith("/dev/ttyACM"));

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The preloaded library redirects device access to the testbed that UMOCKDEV_DIR names.
    // Without both variables the tool would look for firstPort among the machine's real devices.
    env.insert("LD_PRELOAD", "libumockdev-preload.so.0");
    env.insert("UMOCKDEV_DIR", m_umockdevDir);
    env.insert("ORVIK_SIM_DFU_TIMEOUT_MS", "30000");
    env.insert("ORVIK_SIM_DFU_RESET_WAIT_MS", "60000");
    tool.setProcessEnvironment(env);
    tool.start(NRFUTIL_PATH, {"dfu", "usb_serial", "-pkg", zip, "-p", firstPort});
    QVERIFY(tool.waitForFinished(120000));
    const QByteArray out = tool.readAllStandardOutput() + tool.readAllStandardError();
    QVERIFY2(tool.exitCode() == 0, out.constData());

    // The sensor's modes after it took the first image, in order.
    const auto modesAfterFirstImage = [this] {
        QStringList modes;
        // The flag stays set once an event says an image was taken, so the mode changes of the
        // start-up are left out and all later ones are kept.
        bool took = false;
        const QRegularExpression mode("unit 0 (absent|bootloader|application)");
        for (const QString &event : events()) {
            took = took || event.contains("took the");
            const QRegularExpressionMatch match = mode.match(event);
            if (took && match.hasMatch())
                modes.append(match.captured(1));
        }
        return modes;
    };
    // Polled because the last reset and boot may still be going on when the tool has exited.
    QTRY_COMPARE(modesAfterFirstImage(), after);
    QCOMPARE(unitMode(0), after.last());

    // Each image on a port of its own, the next one on the port that came after the reset.
    const QJsonArray accepted = state().value("accepted").toArray();
    const QJsonArray ports = state().value("dfuPorts").toArray();
    QCOMPARE(accepted.size(), images.size());
    // One port from the start plus one for each return to the bootloader: 2, 1 and 2 for the three
    // rows.
    QCOMPARE(ports.size(), after.count("bootloader") + 1);
    QCOMPARE(ports[0].toString(), firstPort);
    for (int i = 0; i < images.size(); ++i) {
        QCOMPARE(accepted[i].toObject().value("type").toString(), images[i]);
        QCOMPARE(accepted[i].toObject().value("port").toString(), ports[i].toString());
    }
    // The bootloader row ends on a port that took no image, so the loop above did not look at it;
    // the unit must now be on that newest port.
    if (after.last() == "bootloader")
        QCOMPARE(state().value("units").toArray()[0].toObject().value("port").toString(),
                 ports.last().toString());
}

void TestOrvikSim::refusedOptions_data()
{
    QTest::addColumn<QStringList>("options");
    // Twelve hex digits are six bytes, as long as the six letters of "Kovrax" below; the build
    // that makePackage() uses has five.
    QTest::newRow("build-hex too long") << QStringList{"--build-hex", "4bff7672616e"};
    QTest::newRow("build-hex not hex") << QStringList{"--build-hex", "4bzz"};
    QTest::newRow("build too long") << QStringList{"--build", "Kovrax"};
    QTest::newRow("unknown mode") << QStringList{"--sensor", "asleep"};
    QTest::newRow("flash timing neither on nor off") << QStringList{"--flash-timing", "fast"};
    // Too small for a Create (6 bytes) within (MTU - 1) / 2.
    QTest::newRow("MTU too small for a Create") << QStringList{"--dfu-mtu", "12"};
}

void TestOrvikSim::refusedOptions()
{
    QFETCH(QStringList, options);
    QProcess sim;
    // Started directly, without umockdev-wrapper, so the options have to be refused without a
    // testbed around the process.
    sim.start(ORVIK_SIM_PATH, options);
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestOrvikSim)
#include "tst_orviksim.moc"
