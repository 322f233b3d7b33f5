// orvik-sim as its drivers use it: the sensor plugged, swapped and pulled through the control
// FIFO, a second sensor, and options it must refuse. Seen through its JSON state file.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestOrvikSim : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void controlFifo();
    void secondSensor();
    void refusedOptions_data();
    void refusedOptions();

private:
    bool startWorld(const QStringList &options);
    QJsonObject state() const;
    QString unitMode(int unit) const;
    void control(const QByteArray &line);

    std::unique_ptr<QTemporaryDir> m_dir; // a fresh one per test
    QProcess m_sim;
};

void TestOrvikSim::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestOrvikSim::cleanup()
{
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
    while (!out.contains("world ready") && clock.elapsed() < 20000) {
        m_sim.waitForReadyRead(500);
        out += m_sim.readAllStandardOutput();
        if (m_sim.state() == QProcess::NotRunning)
            return false;
    }
    return out.contains("world ready");
}

QJsonObject TestOrvikSim::state() const
{
    QFile file(m_dir->path() + "/state.json");
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString TestOrvikSim::unitMode(int unit) const
{
    const QJsonArray units = state().value("units").toArray();
    return unit < units.size() ? units[unit].toObject().value("mode").toString() : "none";
}

void TestOrvikSim::control(const QByteArray &line)
{
    const int fd = ::open(QFile::encodeName(m_dir->path() + "/control").constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    const QByteArray bytes = line + '\n';
    QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    ::close(fd);
}

void TestOrvikSim::controlFifo()
{
    QVERIFY(startWorld({"--version", "2.3.4"}));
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
    QTRY_COMPARE(state().value("dfuPorts").toArray().size(), 2);
    control("plug application");
    QTRY_COMPARE(unitMode(0), QString("application"));
    QCOMPARE(state().value("version").toString(), QString("2.3.4"));
    QCOMPARE(state().value("units").toArray()[0].toObject().value("enumerations").toInt(), 4);

    control("jump");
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
    QCOMPARE(unitMode(1), QString("application"));
}

void TestOrvikSim::refusedOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("build-hex too long") << QStringList{"--build-hex", "4bff7672616e"};
    QTest::newRow("build-hex not hex") << QStringList{"--build-hex", "4bzz"};
    QTest::newRow("build too long") << QStringList{"--build", "Kovrax"};
    QTest::newRow("unknown mode") << QStringList{"--sensor", "asleep"};
}

void TestOrvikSim::refusedOptions()
{
    QFETCH(QStringList, options);
    QProcess sim;
    sim.start(ORVIK_SIM_PATH, options);
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestOrvikSim)
#include "tst_orviksim.moc"
