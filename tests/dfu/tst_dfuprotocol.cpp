#include "dfuhost.h"
#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "slip.h"
#include "testzip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace DfuProtocol;

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

QByteArray pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xFF);
    return out;
}

DfuInitPacket initFor(const QByteArray &firmware, DfuImageType type = DfuImageType::Application)
{
    DfuInitPacket init;
    init.type = type;
    init.setVersion(QStringLiteral("2.1.0"));
    init.buildName = "Kovra";
    init.imageSize = quint32(firmware.size());
    init.imageCrc = crc32(firmware);
    return init;
}

// The host wired straight to a target; the target's answers come back in pieces of at most
// `piece` bytes to exercise the host's frame reassembly.
struct Loopback
{
    explicit Loopback(int piece = 1 << 20)
        : host(
              [this](const QByteArray &data, QString *) {
                  toHost.append(target.feed(data));
                  return true;
              },
              [this, piece](int, QString *) {
                  const QByteArray out = toHost.left(piece);
                  toHost.remove(0, out.size());
                  return out;
              })
    {}

    DfuTarget target;
    QByteArray toHost;
    DfuHost host;
};

QByteArray request(quint8 opcode, const QByteArray &payload = {})
{
    return QByteArray(1, char(opcode)) + payload;
}

QByteArray u32(quint32 value)
{
    QByteArray out;
    appendU32(out, value);
    return out;
}

// A valid init packet for `firmware`, executed, and the data object selected.
QVector<QByteArray> validInitRequests(const QByteArray &firmware)
{
    const QByteArray init = initFor(firmware).serialize();
    return {request(Create, bytes({CommandObject}) + u32(quint32(init.size()))),
            request(Write, init), request(Execute), request(Select, bytes({DataObject}))};
}

using Entries = TestZip::Entries;

} // namespace

class TestDfuProtocol : public QObject
{
    Q_OBJECT

private slots:
    void slipRoundTrip_data();
    void slipRoundTrip();
    void slipDecoderResynchronises();
    void crc32MatchesZlib();
    void initPacketRoundTrip();
    void initPacketRejected_data();
    void initPacketRejected();
    void packageRoundTrip();
    void packageRejected_data();
    void packageRejected();
    void transferAccepted_data();
    void transferAccepted();
    void transferFails_data();
    void transferFails();
    void requestAnswers_data();
    void requestAnswers();
};

void TestDfuProtocol::slipRoundTrip_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("plain") << QByteArray("abc") << bytes({'a', 'b', 'c', 0xC0});
    QTest::newRow("end") << bytes({0x01, 0xC0, 0x02}) << bytes({0x01, 0xDB, 0xDC, 0x02, 0xC0});
    QTest::newRow("esc") << bytes({0xDB}) << bytes({0xDB, 0xDD, 0xC0});
    QTest::newRow("esc then end") << bytes({0xDB, 0xC0}) << bytes({0xDB, 0xDD, 0xDB, 0xDC, 0xC0});
    QTest::newRow("escape codes unescaped") << bytes({0xDC, 0xDD}) << bytes({0xDC, 0xDD, 0xC0});
    QTest::newRow("only specials")
        << bytes({0xC0, 0xC0, 0xDB}) << bytes({0xDB, 0xDC, 0xDB, 0xDC, 0xDB, 0xDD, 0xC0});
}

void TestDfuProtocol::slipRoundTrip()
{
    QFETCH(QByteArray, packet);
    QFETCH(QByteArray, encoded);

    QCOMPARE(Slip::encode(packet), encoded);

    Slip::Decoder whole;
    QCOMPARE(whole.feed(encoded), QVector<QByteArray>{packet});

    // Byte by byte, with a leading END and a second packet behind it.
    Slip::Decoder streaming;
    QVector<QByteArray> got;
    const QByteArray stream = QByteArray(1, Slip::End) + encoded + Slip::encode("next");
    for (const char ch : stream)
        got += streaming.feed(QByteArray(1, ch));
    QCOMPARE(got, (QVector<QByteArray>{packet, "next"}));
    QVERIFY(!streaming.hasPartialPacket());
    QVERIFY(!streaming.hadError());
}

void TestDfuProtocol::slipDecoderResynchronises()
{
    Slip::Decoder decoder;
    const QVector<QByteArray> got =
        decoder.feed(bytes({'x', 0xDB, 0x01, 'y', 0xC0}) + Slip::encode("ok"));
    QCOMPARE(got, QVector<QByteArray>{"ok"});
    QCOMPARE(decoder.errorCount(), 1);
}

void TestDfuProtocol::crc32MatchesZlib()
{
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    QCOMPARE(crc32(QByteArray()), 0u);
    const QByteArray data = pattern(10000);
    QCOMPARE(crc32(data.mid(4096), crc32(data.left(4096))), crc32(data));
}

void TestDfuProtocol::initPacketRoundTrip()
{
    const DfuInitPacket init = initFor(pattern(5000), DfuImageType::Bootloader);
    const QByteArray data = init.serialize();
    QCOMPARE(data.size(), DfuInitPacket::size);
    QVERIFY(data.size() <= int(maxCommandObjectSize));

    DfuInitPacket parsed;
    QString error;
    QVERIFY2(DfuInitPacket::parse(data, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed, init);
    QCOMPARE(parsed.version(), QStringLiteral("2.1.0"));

    DfuInitPacket tooLong = init;
    tooLong.buildName = "Kovra1";
    QVERIFY(tooLong.serialize().isEmpty());
}

void TestDfuProtocol::initPacketRejected_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = initFor(pattern(100)).serialize();
    auto patched = [&good](int offset, char value) {
        QByteArray out = good;
        out[offset] = value;
        // Keep the trailing CRC right so that the field check itself is exercised.
        out.replace(24, 4, u32(crc32(out.left(24))));
        return out;
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("short") << good.left(27);
    QTest::newRow("long") << good + '\0';
    QTest::newRow("magic") << patched(0, 'X');
    QTest::newRow("format") << patched(4, 2);
    QTest::newRow("type 0") << patched(5, 0);
    QTest::newRow("type 4") << patched(5, 4);
    QTest::newRow("name length") << patched(9, 6);
    QByteArray flipped = good;
    flipped[17] = char(flipped[17] ^ 0x01);
    QTest::newRow("damaged size") << flipped;
}

void TestDfuProtocol::initPacketRejected()
{
    QFETCH(QByteArray, data);
    DfuInitPacket parsed;
    QString error;
    QVERIFY(!DfuInitPacket::parse(data, &parsed, &error));
    QVERIFY(!error.isEmpty());
}

void TestDfuProtocol::packageRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DfuPackage package;
    for (const DfuImageType type : {DfuImageType::Application, DfuImageType::Bootloader}) {
        DfuPackageImage image;
        image.type = type;
        image.binFile = dfuImageTypeName(type) + ".bin";
        image.datFile = dfuImageTypeName(type) + ".dat";
        image.firmware = pattern(type == DfuImageType::Bootloader ? 3000 : 7000);
        image.initPacket = initFor(image.firmware, type).serialize();
        package.images.append(image);
    }
    const QString path = dir.filePath("pkg.zip");
    QString error;
    QVERIFY2(package.write(path, &error), qPrintable(error));

    DfuPackage read;
    QVERIFY2(DfuPackage::read(path, &read, &error), qPrintable(error));
    QCOMPARE(read.images.size(), 2);
    // Flashing order: bootloader before application, whatever the manifest's order.
    QCOMPARE(read.images[0].type, DfuImageType::Bootloader);
    QCOMPARE(read.images[0].firmware, package.images[1].firmware);
    QCOMPARE(read.images[0].initPacket, package.images[1].initPacket);
    QCOMPARE(read.images[1].type, DfuImageType::Application);
    QCOMPARE(read.images[1].firmware, package.images[0].firmware);
    QCOMPARE(read.images[1].binFile, QStringLiteral("application.bin"));
}

void TestDfuProtocol::packageRejected_data()
{
    QTest::addColumn<Entries>("entries"); // the zip's files; none: the package is `rawFile`
    QTest::addColumn<QByteArray>("rawFile");

    const QByteArray dat = initFor(pattern(10)).serialize();
    const QByteArray manifest =
        R"({"manifest": {"application": {"bin_file": "a.bin", "dat_file": "a.dat"}}})";
    const Entries images{{"a.bin", pattern(10)}, {"a.dat", dat}};

    QTest::newRow("missing file") << Entries{} << QByteArray();
    QTest::newRow("not a zip") << Entries{} << QByteArray("this is not a zip");
    QTest::newRow("no manifest") << images << QByteArray();
    QTest::newRow("manifest not json")
        << (images + Entries{{"manifest.json", "{nope"}}) << QByteArray();
    QTest::newRow("no images") << (images + Entries{{"manifest.json", R"({"manifest": {}})"}})
                               << QByteArray();
    QTest::newRow("no dat_file")
        << (images +
            Entries{{"manifest.json", R"({"manifest": {"application": {"bin_file": "a.bin"}}})"}})
        << QByteArray();
    QTest::newRow("names a missing file")
        << Entries{{"manifest.json", manifest}, {"a.bin", pattern(10)}} << QByteArray();
}

void TestDfuProtocol::packageRejected()
{
    QFETCH(Entries, entries);
    QFETCH(QByteArray, rawFile);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("pkg.zip");

    if (!rawFile.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(rawFile);
    } else if (!entries.isEmpty()) {
        QVERIFY(TestZip::write(path, entries));
    }

    DfuPackage read;
    QString error;
    QVERIFY(!DfuPackage::read(path, &read, &error));
    QVERIFY(!error.isEmpty());
}

void TestDfuProtocol::transferAccepted_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("prn");
    QTest::addColumn<int>("piece");

    QTest::newRow("one byte") << 1 << int(DfuImageType::Application) << 0 << (1 << 20);
    QTest::newRow("one object less one") << 4095 << int(DfuImageType::Application) << 0 << 1000;
    QTest::newRow("one object") << 4096 << int(DfuImageType::Bootloader) << 0 << 1000;
    QTest::newRow("one object and one byte") << 4097 << int(DfuImageType::Application) << 0 << 1000;
    QTest::newRow("several objects, PRN") << 20000 << int(DfuImageType::Application) << 3 << 1000;
    QTest::newRow("answers byte by byte") << 9000 << int(DfuImageType::Bootloader) << 1 << 1;
}

void TestDfuProtocol::transferAccepted()
{
    QFETCH(int, size);
    QFETCH(int, type);
    QFETCH(int, prn);
    QFETCH(int, piece);

    Loopback link(piece);
    QVector<DfuAcceptedImage> reported;
    link.target.setAcceptedHandler(
        [&reported](const DfuAcceptedImage &image) { reported.append(image); });
    link.host.setPacketReceiptNotification(quint16(prn));
    QStringList progress;
    link.host.setProgressHandler([&progress](const QString &line) { progress.append(line); });

    const QByteArray firmware = pattern(size);
    QVERIFY2(link.host.sendImage(initFor(firmware, DfuImageType(type)).serialize(), firmware),
             qPrintable(link.host.errorString()));
    QCOMPARE(link.host.error(), DfuHost::Error::None);
    QVERIFY(link.toHost.isEmpty());

    DfuAcceptedImage expected;
    expected.type = DfuImageType(type);
    expected.version = "2.1.0";
    expected.buildName = "Kovra";
    expected.size = quint32(size);
    expected.crc = crc32(firmware);
    QCOMPARE(reported, QVector<DfuAcceptedImage>{expected});
    QCOMPARE(link.target.acceptedImages(), QVector<DfuAcceptedImage>{expected});
    QVERIFY(progress.last().endsWith("(100%)"));

    // The bootloader is ready for the next image without a reset.
    QVERIFY2(link.host.sendImage(initFor(firmware, DfuImageType(type)).serialize(), firmware),
             qPrintable(link.host.errorString()));
    QCOMPARE(link.target.acceptedImages().size(), 2);
}

void TestDfuProtocol::transferFails_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("initPacket"); // empty: a valid one
    QTest::addColumn<int>("firmwareSize");
    QTest::addColumn<int>("maxImageSize");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<int>("extendedCode");

    const int none = int(DfuTarget::Fault::None);
    const int rejected = int(DfuHost::Error::Rejected);
    const QByteArray firmware = pattern(6000);
    DfuInitPacket wrongCrc = initFor(firmware);
    wrongCrc.imageCrc ^= 1;
    DfuInitPacket shorter = initFor(firmware);
    shorter.imageSize = 5000;
    QByteArray garbage = initFor(firmware).serialize();
    garbage[2] = 'X';

    QTest::newRow("malformed init packet") << none << garbage << 6000 << (1 << 20) << rejected
                                           << int(ExtendedError) << int(ExtInitCommandInvalid);
    QTest::newRow("init packet refused")
        << int(DfuTarget::Fault::RejectInit) << QByteArray() << 6000 << (1 << 20) << rejected
        << int(ExtendedError) << int(ExtFwVersionFailure);
    QTest::newRow("image too large for flash") << none << QByteArray() << 6000 << 5999 << rejected
                                               << int(ExtendedError) << int(ExtInsufficientSpace);
    QTest::newRow("image CRC mismatch") << none << wrongCrc.serialize() << 6000 << (1 << 20)
                                        << rejected << int(ExtendedError) << int(ExtHashFailed);
    QTest::newRow("image longer than announced") << none << shorter.serialize() << 6000 << (1 << 20)
                                                 << rejected << int(InsufficientResources) << 0;
    QTest::newRow("init packet larger than command object")
        << none << QByteArray(513, 'x') << 6000 << (1 << 20) << int(DfuHost::Error::BadImage) << 0
        << 0;
    QTest::newRow("wrong CRC answers") << int(DfuTarget::Fault::CorruptCrc) << QByteArray() << 6000
                                       << (1 << 20) << int(DfuHost::Error::CrcMismatch) << 0 << 0;
    QTest::newRow("no answer") << int(DfuTarget::Fault::NoAnswer) << QByteArray() << 6000
                               << (1 << 20) << int(DfuHost::Error::Timeout) << 0 << 0;
}

void TestDfuProtocol::transferFails()
{
    QFETCH(int, fault);
    QFETCH(QByteArray, initPacket);
    QFETCH(int, firmwareSize);
    QFETCH(int, maxImageSize);
    QFETCH(int, error);
    QFETCH(int, resultCode);
    QFETCH(int, extendedCode);

    Loopback link;
    link.target.setFault(DfuTarget::Fault(fault));
    link.target.setMaxImageSize(quint32(maxImageSize));
    int reported = 0;
    link.target.setAcceptedHandler([&reported](const DfuAcceptedImage &) { ++reported; });

    const QByteArray firmware = pattern(firmwareSize);
    if (initPacket.isEmpty())
        initPacket = initFor(firmware).serialize();
    QVERIFY(!link.host.sendImage(initPacket, firmware));
    QCOMPARE(int(link.host.error()), error);
    QCOMPARE(int(link.host.resultCode()), resultCode);
    QCOMPARE(int(link.host.extendedErrorCode()), extendedCode);
    QVERIFY(!link.host.errorString().isEmpty());
    QCOMPARE(reported, 0);
    QVERIFY(link.target.acceptedImages().isEmpty());
}

void TestDfuProtocol::requestAnswers_data()
{
    QTest::addColumn<QVector<QByteArray>>("before"); // each must be answered with success
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("response");

    const QByteArray firmware = pattern(5000);
    const QVector<QByteArray> initDone = validInitRequests(firmware);
    auto answer = [](quint8 opcode, quint8 result) {
        return bytes({Response, opcode, result});
    };

    QTest::newRow("protocol version")
        << QVector<QByteArray>{} << request(ProtocolVersion)
        << answer(ProtocolVersion, Success) + bytes({protocolVersion});
    QTest::newRow("ping echoes its id") << QVector<QByteArray>{} << request(Ping, bytes({0x5A}))
                                        << answer(Ping, Success) + bytes({0x5A});
    QTest::newRow("MTU") << QVector<QByteArray>{} << request(GetMtu)
                         << answer(GetMtu, Success) + bytes({131, 0});
    QTest::newRow("select command object")
        << QVector<QByteArray>{} << request(Select, bytes({CommandObject}))
        << answer(Select, Success) + u32(maxCommandObjectSize) + u32(0) + u32(0);
    QTest::newRow("select data object after init")
        << initDone.mid(0, 3) << request(Select, bytes({DataObject}))
        << answer(Select, Success) + u32(maxDataObjectSize) + u32(0) + u32(0);
    QTest::newRow("unknown opcode")
        << QVector<QByteArray>{} << request(0x05) << answer(0x05, OpcodeNotSupported);
    QTest::newRow("select unknown type")
        << QVector<QByteArray>{} << request(Select, bytes({3})) << answer(Select, UnsupportedType);
    QTest::newRow("create without size")
        << QVector<QByteArray>{} << request(Create, bytes({CommandObject}))
        << answer(Create, InvalidParameter);
    QTest::newRow("oversized command object")
        << QVector<QByteArray>{} << request(Create, bytes({CommandObject}) + u32(513))
        << answer(Create, InsufficientResources);
    QTest::newRow("empty command object")
        << QVector<QByteArray>{} << request(Create, bytes({CommandObject}) + u32(0))
        << answer(Create, InvalidParameter);
    QTest::newRow("data before init packet")
        << QVector<QByteArray>{} << request(Create, bytes({DataObject}) + u32(100))
        << answer(Create, OperationNotPermitted);
    QTest::newRow("oversized data object")
        << initDone << request(Create, bytes({DataObject}) + u32(4097))
        << answer(Create, InsufficientResources);
    QTest::newRow("execute incomplete object")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(4096))})
        << request(Execute) << answer(Execute, OperationNotPermitted);
    QTest::newRow("write past object end")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(10))})
        << request(Write, QByteArray(11, 'x')) << answer(Write, InvalidObject);
    QTest::newRow("CRC of partial data object")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(4096)),
                                           request(Write, firmware.left(100))})
        << request(CalculateCrc)
        << answer(CalculateCrc, Success) + u32(100) + u32(crc32(firmware.left(100)));
}

void TestDfuProtocol::requestAnswers()
{
    QFETCH(QVector<QByteArray>, before);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);

    DfuTarget target;
    for (const QByteArray &step : before) {
        const QByteArray answer = target.handleRequest(step);
        // Writes are silent when they succeed.
        if (quint8(step.at(0)) == Write)
            QVERIFY2(answer.isEmpty(), answer.toHex(' ').constData());
        else
            QVERIFY2(answer.size() >= 3 && quint8(answer.at(2)) == Success,
                     (step.toHex(' ') + " -> " + answer.toHex(' ')).constData());
    }
    const QByteArray answer = target.handleRequest(request);
    QVERIFY2(answer == response, (answer.toHex(' ') + " != " + response.toHex(' ')).constData());
}

QTEST_APPLESS_MAIN(TestDfuProtocol)
#include "tst_dfuprotocol.moc"
