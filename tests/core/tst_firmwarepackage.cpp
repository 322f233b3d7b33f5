#include "firmwarepackage.h"

#include "dfupackage.h"
#include "testzip.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using ZipEntries = TestZip::Entries;

ZipEntries packageOf(const QStringList &kinds)
{
    ZipEntries entries{{QStringLiteral("manifest.json"), TestZip::manifest(kinds)}};
    for (const QString &kind : kinds) {
        entries.append({kind + QStringLiteral(".bin"), QByteArray(4096, '\x5a') + kind.toUtf8()});
        entries.append(
            {kind + QStringLiteral(".dat"), QByteArray("init packet of ") + kind.toUtf8()});
    }
    return entries;
}

// A package as the emulated world's packager writes it.
QByteArray emulatedWorldPackage()
{
    DfuPackageImage bootloader;
    bootloader.type = DfuImageType::Bootloader;
    bootloader.binFile = QStringLiteral("bootloader.bin");
    bootloader.datFile = QStringLiteral("bootloader.dat");
    bootloader.initPacket = QByteArray(32, '\x01');
    bootloader.firmware = QByteArray(20000, '\x02');
    DfuPackageImage application = bootloader;
    application.type = DfuImageType::Application;
    application.binFile = QStringLiteral("application.bin");
    application.datFile = QStringLiteral("application.dat");
    DfuPackage package;
    package.images = {bootloader, application};

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pkg.zip"));
    if (!package.write(path))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestFirmwarePackage : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void imagesInFlashingOrder();
    void sha256_data();
    void sha256();
};

void TestFirmwarePackage::check_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reasonPart"); // empty: the package is good

    const QString app = QStringLiteral("application");
    const QString bl = QStringLiteral("bootloader");
    const QByteArray good = TestZip::make(packageOf({app}));
    QVERIFY(!good.isEmpty());

    QTest::newRow("application") << good << "";
    QTest::newRow("bootloader and application") << TestZip::make(packageOf({bl, app})) << "";
    QTest::newRow("softdevice and bootloader in one")
        << TestZip::make(packageOf({QStringLiteral("softdevice_bootloader")})) << "";
    QTest::newRow("softdevice") << TestZip::make(packageOf({QStringLiteral("softdevice")})) << "";
    QTest::newRow("from the emulated world's packager") << emulatedWorldPackage() << "";
    QTest::newRow("other keys beside the images")
        << TestZip::make({{QStringLiteral("manifest.json"),
                           "{\"manifest\": {\"dfu_version\": 0.5, \"application\": {\"bin_file\": "
                           "\"a.bin\", \"dat_file\": \"a.dat\", \"init_packet_data\": {}}}}"},
                          {QStringLiteral("a.bin"), "firmware"},
                          {QStringLiteral("a.dat"), "init"}})
        << "";

    QTest::newRow("empty file") << QByteArray() << "the file is empty";
    QTest::newRow("HTML") << QByteArray("<!DOCTYPE html>\n<html><body>Sign in</body></html>\n")
                          << "not a zip archive: it looks like a web page";
    QTest::newRow("text") << QByteArray("Not Found\n") << "not a zip archive";
    QTest::newRow("truncated zip") << good.left(good.size() / 2) << "incomplete or damaged";
    QTest::newRow("last byte missing") << good.left(good.size() - 1) << "incomplete or damaged";
    QTest::newRow("manifest missing")
        << TestZip::make({{QStringLiteral("application.bin"), "firmware"},
                          {QStringLiteral("application.dat"), "init"}})
        << "no manifest.json";
    QTest::newRow("manifest only in a folder")
        << TestZip::make({{QStringLiteral("pkg/manifest.json"), TestZip::manifest({app})},
                          {QStringLiteral("application.bin"), "firmware"},
                          {QStringLiteral("application.dat"), "init"}})
        << "no manifest.json";

    ZipEntries missingDat = packageOf({bl, app});
    missingDat.removeLast(); // application.dat
    QTest::newRow("manifest naming a missing file")
        << TestZip::make(missingDat)
        << "manifest.json names \"application.dat\" for application, but the package does not "
           "hold it";
    QTest::newRow("bad JSON") << TestZip::make(
                                     {{QStringLiteral("manifest.json"), "{\"manifest\": {"}})
                              << "manifest.json is not valid JSON";
    QTest::newRow("JSON array") << TestZip::make({{QStringLiteral("manifest.json"), "[1, 2]"}})
                                << "no \"manifest\" object";
    QTest::newRow("no image") << TestZip::make(
                                     {{QStringLiteral("manifest.json"), "{\"manifest\": {}}"}})
                              << "names no image";
    QTest::newRow("image without dat_file")
        << TestZip::make({{QStringLiteral("manifest.json"),
                           "{\"manifest\": {\"application\": {\"bin_file\": \"a.bin\"}}}"},
                          {QStringLiteral("a.bin"), "firmware"}})
        << "\"application\" in manifest.json names no dat_file";
    QTest::newRow("image without firmware")
        << TestZip::make({{QStringLiteral("manifest.json"), TestZip::manifest({app})},
                          {QStringLiteral("application.bin"), ""},
                          {QStringLiteral("application.dat"), "init"}})
        << "\"application.bin\" (bin_file of application) is empty";
    QTest::newRow("image without init packet")
        << TestZip::make({{QStringLiteral("manifest.json"), TestZip::manifest({app})},
                          {QStringLiteral("application.bin"), "firmware"},
                          {QStringLiteral("application.dat"), ""}})
        << "\"application.dat\" (dat_file of application) is empty";
    QTest::newRow("init packet of 512 bytes")
        << TestZip::make({{QStringLiteral("manifest.json"), TestZip::manifest({app})},
                          {QStringLiteral("application.bin"), "firmware"},
                          {QStringLiteral("application.dat"), QByteArray(512, 'i')}})
        << "";
    QTest::newRow("init packet of 600 bytes")
        << TestZip::make({{QStringLiteral("manifest.json"), TestZip::manifest({app})},
                          {QStringLiteral("application.bin"), "firmware"},
                          {QStringLiteral("application.dat"), QByteArray(600, 'i')}})
        << "the init packet \"application.dat\" has more than 512 bytes";
    // Two images of 40 MB each: the zip is small, what it unpacks to is not.
    QTest::newRow("images unpacking to more than 64 MB")
        << TestZip::make({{QStringLiteral("manifest.json"), TestZip::manifest({bl, app})},
                          {QStringLiteral("bootloader.bin"), QByteArray(40 << 20, '\0')},
                          {QStringLiteral("bootloader.dat"), "init"},
                          {QStringLiteral("application.bin"), QByteArray(40 << 20, '\0')},
                          {QStringLiteral("application.dat"), "init"}})
        << "the images unpack to more than 64 MB";
    QTest::newRow("image not an object")
        << TestZip::make(
               {{QStringLiteral("manifest.json"), "{\"manifest\": {\"bootloader\": \"x\"}}"}})
        << "\"bootloader\" in manifest.json is not an object";

    // The image's bytes changed after the zip was made: its CRC no longer fits.
    ZipEntries spoilt = packageOf({app});
    const QByteArray firmware = "firmware bytes that the test spoils in the archive";
    spoilt[1] = {QStringLiteral("application.bin"), firmware, true};
    QByteArray damaged = TestZip::make(spoilt);
    const int at = damaged.indexOf(firmware);
    QVERIFY(at > 0);
    damaged[at + 3] = 'X';
    QTest::newRow("image damaged inside the zip") << damaged << "\"application.bin\"";
}

// The file on disk and the same bytes in memory give the same answer.
void TestFirmwarePackage::check()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reasonPart);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.zip"));
    QVERIFY(writeFile(path, file));

    FirmwarePackage fromFile;
    QString fileReason = QStringLiteral("untouched");
    const bool fileOk = FirmwarePackage::read(path, &fromFile, &fileReason);
    FirmwarePackage fromData;
    QString dataReason = QStringLiteral("untouched");
    const bool dataOk = FirmwarePackage::readData(file, &fromData, &dataReason);

    if (reasonPart.isEmpty()) {
        QVERIFY2(fileOk, qPrintable(fileReason));
        QVERIFY2(dataOk, qPrintable(dataReason));
        QCOMPARE(fromFile.path(), path);
        QVERIFY(!fromFile.isEmpty());
        QCOMPARE(fromFile.kinds(), fromData.kinds());
        for (const FirmwareImage &image : fromFile.images()) {
            QVERIFY(!image.firmware.isEmpty());
            QVERIFY(!image.initPacket.isEmpty());
        }
        return;
    }
    QVERIFY(!fileOk);
    QVERIFY(!dataOk);
    QVERIFY(fromFile.isEmpty());
    QVERIFY2(fileReason.contains(reasonPart), qPrintable(fileReason));
    QCOMPARE(dataReason, fileReason);
}

// As Nordic's tools flash them, whatever order the manifest lists them in; each image with its
// own files.
void TestFirmwarePackage::imagesInFlashingOrder()
{
    const QByteArray manifest = R"({"manifest": {
        "application": {"bin_file": "a.bin", "dat_file": "a.dat"},
        "bootloader": {"bin_file": "b.bin", "dat_file": "b.dat"},
        "softdevice": {"bin_file": "s.bin", "dat_file": "s.dat"},
        "softdevice_bootloader": {"bin_file": "sb.bin", "dat_file": "sb.dat"}}})";
    const QByteArray zip = TestZip::make({{"manifest.json", manifest},
                                          {"a.bin", "A"},
                                          {"a.dat", "a"},
                                          {"s.bin", "S"},
                                          {"s.dat", "s"},
                                          {"sb.bin", "SB"},
                                          {"sb.dat", "sb"},
                                          {"b.bin", "B"},
                                          {"b.dat", "b"}});
    FirmwarePackage package;
    QString reason;
    QVERIFY2(FirmwarePackage::readData(zip, &package, &reason), qPrintable(reason));
    QCOMPARE(package.kinds(),
             (QStringList{"softdevice_bootloader", "softdevice", "bootloader", "application"}));
    for (const FirmwareImage &image : package.images()) {
        const QString prefix = image.kind == "softdevice_bootloader" ? "sb" : image.kind.left(1);
        QCOMPARE(image.firmware, prefix.toUpper().toLatin1());
        QCOMPARE(image.initPacket, prefix.toLatin1());
    }
    QCOMPARE(package.firmwareBytes(), qint64(5));
}

void TestFirmwarePackage::sha256_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("reasonPart"); // empty: matches

    const QByteArray content = QByteArray("the package\n").repeated(10000);
    const QByteArray digest = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
    QByteArray other = digest;
    other[10] = other[10] == '0' ? '1' : '0';

    QTest::newRow("good") << digest << true << "";
    QTest::newRow("good, capitals") << digest.toUpper() << true << "";
    QTest::newRow("one digit differs")
        << other << true
        << QStringLiteral("SHA-256 mismatch: the file has %1, expected %2")
               .arg(QString::fromLatin1(digest), QString::fromLatin1(other));
    QTest::newRow("63 digits") << digest.left(63) << true << "is not a SHA-256";
    QTest::newRow("not hex") << QByteArray(64, 'g') << true << "is not a SHA-256";
    QTest::newRow("empty") << QByteArray() << true << "is not a SHA-256";
    QTest::newRow("no file") << digest << false << "cannot read";
}

void TestFirmwarePackage::sha256()
{
    QFETCH(QByteArray, expected);
    QFETCH(bool, fileThere);
    QFETCH(QString, reasonPart);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("app.zip"));
    if (fileThere)
        QVERIFY(writeFile(path, QByteArray("the package\n").repeated(10000)));

    QString reason;
    const bool ok = FirmwarePackage::sha256Matches(path, expected, &reason);
    if (reasonPart.isEmpty()) {
        QVERIFY2(ok, qPrintable(reason));
    } else {
        QVERIFY(!ok);
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
        if (!fileThere)
            QVERIFY2(reason.contains(path), qPrintable(reason));
    }
}

QTEST_GUILESS_MAIN(TestFirmwarePackage)
#include "tst_firmwarepackage.moc"
