// The sensors the updater has read, kept in a file across runs of the program.
#include "sensormemory.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSensorMemory : public QObject
{
    Q_OBJECT
private slots:
    void keptAcrossRestarts();
    void boundedToTheNewest();
    void badFilesIgnored_data();
    void badFilesIgnored();
};

void TestSensorMemory::keptAcrossRestarts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data/sensors.json"));
    {
        SensorMemory memory(path);
        memory.load();
        memory.remember({QStringLiteral("1-2"), QStringLiteral("A1")}, QStringLiteral("Tarn"),
                        QStringLiteral("2.0.0"));
        memory.setUnfinished({QStringLiteral("1-2"), QStringLiteral("A1")},
                             {QStringLiteral("bootloader"), QStringLiteral("application")});
        // A sensor that told no serial number is known by its USB port.
        memory.remember({QStringLiteral("1-3"), QString()}, QStringLiteral("Kovra"),
                        QStringLiteral("2.1.0"));
    }
    SensorMemory again(path);
    again.load();
    QCOMPARE(again.sensors().size(), 2);
    // Its bootloader on another USB port, telling the same serial number.
    const SensorMemory::Sensor *tarn = again.find({QStringLiteral("1-9"), QStringLiteral("A1")});
    QVERIFY(tarn);
    QCOMPARE(tarn->buildName, QStringLiteral("Tarn"));
    QCOMPARE(tarn->version, QStringLiteral("2.0.0"));
    QCOMPARE(tarn->unfinished, (QStringList{"bootloader", "application"}));
    const SensorMemory::Sensor *kovra = again.find({QStringLiteral("1-3"), QString()});
    QVERIFY(kovra);
    QCOMPARE(kovra->buildName, QStringLiteral("Kovra"));
    // Another serial number on that port is another sensor.
    QVERIFY(!again.find({QStringLiteral("1-2"), QStringLiteral("B2")}));

    // Another build read from the same sensor: what was unfinished was for the old one.
    again.remember({QStringLiteral("1-2"), QStringLiteral("A1")}, QStringLiteral("Nova"),
                   QStringLiteral("1.0.0"));
    QVERIFY(again.find({QString(), QStringLiteral("A1")})->unfinished.isEmpty());
}

void TestSensorMemory::boundedToTheNewest()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sensors.json"));
    SensorMemory memory(path);
    for (int i = 0; i < SensorMemory::maxSensors + 6; ++i)
        memory.remember({QStringLiteral("1-%1").arg(i), QStringLiteral("S%1").arg(i)},
                        QStringLiteral("Kovra"), QStringLiteral("2.1.0"));
    SensorMemory again(path);
    again.load();
    QCOMPARE(again.sensors().size(), SensorMemory::maxSensors);
    QVERIFY(!again.find({QString(), QStringLiteral("S0")}));
    QVERIFY(again.find({QString(), QStringLiteral("S%1").arg(SensorMemory::maxSensors + 5)}));
}

void TestSensorMemory::badFilesIgnored_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("\x01\x02garbage");
    QTest::newRow("cut off") << QByteArray(R"({"version": 1, "sensors": [{"serialNumber": )");
    QTest::newRow("another format") << QByteArray(R"({"version": 2, "sensors": []})");
    QTest::newRow("entries of no use")
        << QByteArray(R"({"version": 1, "sensors": [{"buildName": "Tarn"}, 7, "x"]})");
    QTest::newRow("too large") << QByteArray(512 * 1024, ' ');
}

// Logged and ignored, never fatal; the next sensor read replaces the file whole.
void TestSensorMemory::badFilesIgnored()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sensors.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    SensorMemory memory(path);
    memory.load();
    QVERIFY(memory.sensors().isEmpty());
    memory.remember({QStringLiteral("1-2"), QStringLiteral("A1")}, QStringLiteral("Tarn"),
                    QStringLiteral("2.0.0"));
    SensorMemory again(path);
    again.load();
    QCOMPARE(again.sensors().size(), 1);
}

QTEST_GUILESS_MAIN(TestSensorMemory)
#include "tst_sensormemory.moc"
