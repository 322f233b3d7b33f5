// The emulated bootloader (DfuTarget) and the sim's own host (DfuHost), against Nordic's
// published rules of the serial DFU transport:
//  - nRF5 SDK, "Serial" DFU transport (lib_dfu_transport_serial, e.g. SDK v17.0.2 at
//    docs.nordicsemi.com): the opcodes, PRN, and that the MTU includes the SLIP encoding;
//  - pc-nrf-dfu-js 0.2.12 (npm), src/DfuTransportSerial.js: a host's Write carries at most
//    floor(MTU / 2) - 2 data bytes (SLIP's doubling, END, the opcode), rounded down to a
//    multiple of 4 for flash; src/DfuTransportPrn.js: objects cut into such writes, a CRC
//    answer after every PRN writes.
// The SDK's SLIP decoder drops a frame that overflows its buffer of (MTU - 1) / 2 bytes.
#include "dfuhost.h"
#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"
#include "slip.h"
#include "testzip.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace DfuProtocol;

namespace {

// The values are taken as ints so that 0x80 and above, such as 0xC0, can stand in a braced list
// without a narrowing error; the cast keeps the low eight bits of each.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

// Without the i / 251 term the bytes would repeat every 256, and a block taken from the wrong
// offset could pass for the right one. With it, byte 4096 is (28672 + 16) & 0xFF = 16, while byte
// 0 is 0. A shorter pattern is always a prefix of a longer one.
QByteArray pattern(int size)
{
    // The buffer starts with undefined contents, which is fine only because the loop below writes
    // every byte.
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + i / 251) & 0xFF);
    return out;
}

// The version and build name are fixed, and transferAccepted() compares them literally, so a
// change here must be made there too. Size and CRC are taken from the firmware, so the packet
// describes it truthfully; tests that need a lie alter a field afterwards.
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
    // Both callbacks capture `this`, so a Loopback must stay where it was built: a copy's host
    // would go on talking to the first object's target. The default piece of 1 MiB is more than
    // the answers here need, so they are then handed over whole.
    explicit Loopback(int piece = 1 << 20)
        : host(
              [this](const QByteArray &data, QString *) {
                  // The target runs inside the host's write call, so its answers are already in
                  // toHost when the host turns to reading. No thread or event loop is involved.
                  toHost.append(target.feed(data));
                  return true;
              },
              [this, piece](int, QString *) {
                  // With nothing queued this returns an empty array at once, whatever the wait
                  // asked for. That is how a silent target shows up to the host, which then
                  // reports Timeout.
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
    // An undecoded request is the opcode byte followed by its parameters. SLIP framing is added
    // separately, so the result can go straight to handleRequest() or through Slip::encode().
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
    // The serialized packet is 28 bytes and goes out in one Write, so the target's receive buffer
    // must hold 29 bytes with the opcode. Callers that use a smaller MTU have to set it after
    // these requests.
    const QByteArray init = initFor(firmware).serialize();
    // Four requests bring only three answers, because a successful Write is silent. Callers count
    // on this order: mid(0, 3) leaves out the closing Select.
    return {request(Create, bytes({CommandObject}) + u32(quint32(init.size()))),
            request(Write, init), request(Execute), request(Select, bytes({DataObject}))};
}

// The size is that of a single object, not of the image. The target refuses it before an init
// packet has been executed, and refuses more than 4096 bytes.
QByteArray createData(quint32 size)
{
    return request(Create, bytes({DataObject}) + u32(size));
}

// Feeds each request as its own SLIP frame; the decoded answers, in order.
QVector<QByteArray> exchange(DfuTarget &target, const QVector<QByteArray> &requests)
{
    // One decoder serves all the requests, so the answers form a single stream. A request without
    // an answer adds no element, which is why callers compare the count with the number of
    // requests less the silent writes.
    Slip::Decoder decoder;
    QVector<QByteArray> answers;
    for (const QByteArray &step : requests)
        answers += decoder.feed(target.feed(Slip::encode(step)));
    return answers;
}

using Entries = TestZip::Entries;
using Requests = QVector<QByteArray>;
using Times = QVector<qint64>;

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test itself: it fills the table from which the slot of the same name is run once
// per row.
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
    void frameRule_data();
    void frameRule();
    void unalignedWrites_data();
    void unalignedWrites();
    void resetAfterAcceptedImage();
    void flashTiming_data();
    void flashTiming();
    void ptyLinkHoldsAnswers();
};

void TestDfuProtocol::slipRoundTrip_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QByteArray>("encoded");

    QTest::newRow("plain") << QByteArray("abc") << bytes({'a', 'b', 'c', 0xC0});
    // END inside the data becomes the pair DB DC, so the only bare C0 in the encoded bytes is the
    // terminator.
    QTest::newRow("end") << bytes({0x01, 0xC0, 0x02}) << bytes({0x01, 0xDB, 0xDC, 0x02, 0xC0});
    QTest::newRow("esc") << bytes({0xDB}) << bytes({0xDB, 0xDD, 0xC0});
    // This order catches an encoder that replaces END first and ESC second: it would escape the DB
    // it had just inserted and produce DB DD DB DD DC instead of DB DD DB DC.
    QTest::newRow("esc then end") << bytes({0xDB, 0xC0}) << bytes({0xDB, 0xDD, 0xDB, 0xDC, 0xC0});
    // DC and DD have a special meaning only directly after DB. On their own they must pass through
    // unchanged.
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
    // The decoder returns the packets completed by this call, here exactly one, with the escapes
    // undone and the END removed.
    QCOMPARE(whole.feed(encoded), QVector<QByteArray>{packet});

    // Byte by byte, with a leading END and a second packet behind it.
    Slip::Decoder streaming;
    QVector<QByteArray> got;
    // The leading END closes an empty frame, which must not come out as an empty packet. The
    // second packet shows that no state of the first leaks into it.
    const QByteArray stream = QByteArray(1, Slip::End) + encoded + Slip::encode("next");
    for (const char ch : stream)
        got += streaming.feed(QByteArray(1, ch));
    QCOMPARE(got, (QVector<QByteArray>{packet, "next"}));
    // The stream ends on an END, so nothing may be left waiting in the decoder.
    QVERIFY(!streaming.hasPartialPacket());
    QVERIFY(!streaming.hadError());
}

void TestDfuProtocol::slipDecoderResynchronises()
{
    Slip::Decoder decoder;
    // DB followed by 01 is no valid escape. The whole frame is given up, including the 'x' before
    // it and the 'y' after it, and decoding starts afresh behind the next END. One damaged frame
    // counts as one error.
    const QVector<QByteArray> got =
        decoder.feed(bytes({'x', 0xDB, 0x01, 'y', 0xC0}) + Slip::encode("ok"));
    QCOMPARE(got, QVector<QByteArray>{"ok"});
    QCOMPARE(decoder.errorCount(), 1);
}

void TestDfuProtocol::crc32MatchesZlib()
{
    // 0xCBF43926 is the standard check value of CRC-32 for these nine digits.
    QCOMPARE(crc32("123456789"), 0xCBF43926u);
    QCOMPARE(crc32(QByteArray()), 0u);
    const QByteArray data = pattern(10000);
    // The second argument is the CRC of the bytes that came before, so a CRC can be carried from
    // block to block. The split at 4096 is where a full data object ends.
    QCOMPARE(crc32(data.mid(4096), crc32(data.left(4096))), crc32(data));
}

void TestDfuProtocol::initPacketRoundTrip()
{
    const DfuInitPacket init = initFor(pattern(5000), DfuImageType::Bootloader);
    const QByteArray data = init.serialize();
    QCOMPARE(data.size(), DfuInitPacket::size);
    // The packet has to fit a single command object, since the init packet is sent as one.
    QVERIFY(data.size() <= int(maxCommandObjectSize));

    DfuInitPacket parsed;
    QString error;
    QVERIFY2(DfuInitPacket::parse(data, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed, init);
    QCOMPARE(parsed.version(), QStringLiteral("2.1.0"));

    // "Kovra" with five characters is accepted and six are too many. serialize() then returns an
    // empty array instead of cutting the name, so a caller has to check for empty.
    DfuInitPacket tooLong = init;
    tooLong.buildName = "Kovra1";
    QVERIFY(tooLong.serialize().isEmpty());
}

void TestDfuProtocol::initPacketRejected_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray good = initFor(pattern(100)).serialize();
    // Sets one byte of a good packet and recomputes the CRC over the first 24 bytes, stored in
    // bytes 24 to 27. Without the new CRC every row would fail on the checksum and say nothing
    // about the field it is named after.
    auto patched = [&good](int offset, char value) {
        QByteArray out = good;
        out[offset] = value;
        // Keep the trailing CRC right so that the field check itself is exercised.
        out.replace(24, 4, u32(crc32(out.left(24))));
        return out;
    };
    QTest::newRow("empty") << QByteArray();
    // A packet is exactly 28 bytes; this row and the next are one byte below and one byte above.
    QTest::newRow("short") << good.left(27);
    QTest::newRow("long") << good + '\0';
    QTest::newRow("magic") << patched(0, 'X');
    QTest::newRow("format") << patched(4, 2);
    QTest::newRow("type 0") << patched(5, 0);
    QTest::newRow("type 5") << patched(5, 5);
    // A name length of 6 is one more than the longest name that serialize() accepts.
    QTest::newRow("name length") << patched(9, 6);
    QByteArray flipped = good;
    // Unlike the patched() rows, this one leaves the trailing CRC as it was, so the packet
    // contradicts its own checksum.
    flipped[17] = char(flipped[17] ^ 0x01);
    QTest::newRow("damaged size") << flipped;
}

void TestDfuProtocol::initPacketRejected()
{
    QFETCH(QByteArray, data);
    DfuInitPacket parsed;
    QString error;
    QVERIFY(!DfuInitPacket::parse(data, &parsed, &error));
    // A refusal must come with a text, not just with false.
    QVERIFY(!error.isEmpty());
}

void TestDfuProtocol::packageRoundTrip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DfuPackage package;
    // The application is added first on purpose: the reader has to put the bootloader in front,
    // and with the images already in flashing order the test could not tell whether it does.
    for (const DfuImageType type : {DfuImageType::Application, DfuImageType::Bootloader}) {
        DfuPackageImage image;
        image.type = type;
        image.binFile = dfuImageTypeName(type) + ".bin";
        image.datFile = dfuImageTypeName(type) + ".dat";
        // Different lengths make a mix-up of the two images visible, since one pattern is a prefix
        // of the other and only the size sets them apart.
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
    // The indices cross because the images were written as application, bootloader and are read as
    // bootloader, application.
    QCOMPARE(read.images[0].firmware, package.images[1].firmware);
    QCOMPARE(read.images[0].initPacket, package.images[1].initPacket);
    QCOMPARE(read.images[1].type, DfuImageType::Application);
    QCOMPARE(read.images[1].firmware, package.images[0].firmware);
    // The file name inside the package survives the round trip; it was built above from the image
    // type's name.
    QCOMPARE(read.images[1].binFile, QStringLiteral("application.bin"));
}

void TestDfuProtocol::packageRejected_data()
{
    QTest::addColumn<Entries>("entries"); // the zip's files; none: the package is `rawFile`
    QTest::addColumn<QByteArray>("rawFile");

    const QByteArray dat = initFor(pattern(10)).serialize();
    const QByteArray manifest =
        R"({"manifest": {"application": {"bin_file": "a.bin", "dat_file": "a.dat"}}})";
    // A matching pair of firmware and init packet. The rows that use it are therefore refused
    // because of the manifest and not because of the images.
    const Entries images{{"a.bin", pattern(10)}, {"a.dat", dat}};

    // With both columns empty, packageRejected() creates no file at all, so this row is about a
    // path that does not exist.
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
    // The manifest is well formed, but a.dat, which it names, is not among the zip's entries.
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

    // A raw file takes precedence over zip entries, and if both are empty nothing is written.
    if (!rawFile.isEmpty()) {
        // The file object lives only in this block. Its destructor flushes and closes it before
        // the package is read below.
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
    QTest::addColumn<int>("mtu");

    const int app = int(DfuImageType::Application);
    const int bl = int(DfuImageType::Bootloader);
    // The smallest image: even a single byte needs an object of its own, and its only write is
    // shorter than a word.
    QTest::newRow("one byte") << 1 << app << 0 << (1 << 20) << 131;
    // Sizes 4095, 4096 and 4097 lie around the largest data object. The first two take one object
    // each, the third needs a second one that holds a single byte.
    QTest::newRow("one object less one") << 4095 << app << 0 << 1000 << 131;
    QTest::newRow("one object") << 4096 << bl << 0 << 1000 << 131;
    QTest::newRow("one object and one byte") << 4097 << app << 0 << 1000 << 131;
    // 20000 bytes are four full objects of 4096 and one of 3616, with a receipt notification after
    // every third write.
    QTest::newRow("several objects, PRN") << 20000 << app << 3 << 1000 << 131;
    // With a piece of 1, the host gets each answer one byte per read and has to put the frames
    // together itself.
    QTest::newRow("answers byte by byte") << 9000 << bl << 1 << 1 << 131;
    // The smallest MTU used here allows 8 data bytes per write, since 23 / 2 - 2 = 9 is rounded
    // down to 8. MTU 131 gives 60 and MTU 2051 gives 1020.
    QTest::newRow("MTU 23") << 5001 << app << 5 << 1000 << 23;
    QTest::newRow("MTU 2051") << 9003 << app << 2 << 1000 << 2051;
}

void TestDfuProtocol::transferAccepted()
{
    QFETCH(int, size);
    QFETCH(int, type);
    QFETCH(int, prn);
    QFETCH(int, piece);
    QFETCH(int, mtu);

    Loopback link(piece);
    link.target.setMtu(quint16(mtu));
    QVector<DfuAcceptedImage> reported;
    link.target.setAcceptedHandler(
        [&reported](const DfuAcceptedImage &image) { reported.append(image); });
    int resets = 0;
    // The comparison needs reported to hold an entry already, so the accepted handler has to run
    // before the reset handler. A failed QCOMPARE leaves only this lambda, which skips the
    // increment, so the count of resets checked later is off as well.
    link.target.setResetHandler([&](const DfuAcceptedImage &image) {
        QCOMPARE(image, reported.value(0));
        ++resets;
    });
    link.host.setPacketReceiptNotification(quint16(prn));
    QStringList progress;
    link.host.setProgressHandler([&progress](const QString &line) { progress.append(line); });

    const QByteArray firmware = pattern(size);
    QVERIFY2(link.host.sendImage(initFor(firmware, DfuImageType(type)).serialize(), firmware),
             qPrintable(link.host.errorString()));
    QCOMPARE(link.host.error(), DfuHost::Error::None);
    // Nothing may be left over: an answer the host did not read would be taken for the reply to
    // its next request.
    QVERIFY(link.toHost.isEmpty());

    DfuAcceptedImage expected;
    expected.type = DfuImageType(type);
    expected.version = "2.1.0";
    expected.buildName = "Kovra";
    expected.size = quint32(size);
    expected.crc = crc32(firmware);
    QCOMPARE(reported, QVector<DfuAcceptedImage>{expected});
    // The target keeps its own list of accepted images, which must agree with what the handler was
    // told.
    QCOMPARE(link.target.acceptedImages(), QVector<DfuAcceptedImage>{expected});
    QVERIFY(progress.last().endsWith("(100%)"));

    // Nordic's host rule (DfuTransportSerial.js): writes of floor(MTU / 2) - 2 data bytes in
    // whole words, so nothing is dropped and only an object's last write is short.
    const int writeSize = DfuHost::writeDataSize(mtu);
    // The largest request is a Write, one opcode byte plus its data. For one byte of firmware it
    // is the init packet with 1 + 28 = 29; for 4095 bytes at MTU 131 it is 1 + 60 = 61; at MTU 23
    // it is 1 + 8 = 9. The 6 is the length of a Create: opcode, object type and a 32-bit size.
    QCOMPARE(link.target.largestRequest(),
             qMax(6, 1 + qMin(writeSize, qMax(int(DfuInitPacket::size), size))));
    QVERIFY(link.target.largestRequest() <= link.target.receiveBufferSize());
    QCOMPARE(link.target.droppedFrames(), 0);
    QCOMPARE(link.target.unalignedWrites(), 0);

    // The accepted image reset the chip: nothing is answered until it is back.
    QCOMPARE(resets, 1);
    // The target does not come back by itself; it stays pending until reset() is called.
    QVERIFY(link.target.resetPending());
    QVERIFY(!link.host.sendImage(initFor(firmware, DfuImageType(type)).serialize(), firmware));
    // The attempt fails for want of an answer, not through a refusal, and it must leave the host
    // able to start again below.
    QCOMPARE(link.host.error(), DfuHost::Error::Timeout);
    link.target.reset();
    QVERIFY2(link.host.sendImage(initFor(firmware, DfuImageType(type)).serialize(), firmware),
             qPrintable(link.host.errorString()));
    // The list of accepted images outlives reset(), so it now holds both transfers.
    QCOMPARE(link.target.acceptedImages().size(), 2);
    QCOMPARE(resets, 2);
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
    // serialize() computes the packet's own CRC from the altered field, so the packet itself is
    // valid. The wrong image CRC can only come to light once the firmware has been transferred.
    wrongCrc.imageCrc ^= 1;
    DfuInitPacket shorter = initFor(firmware);
    // Of the 6000 bytes the first object takes 4096, which leaves 904 of the 5000 announced. The
    // second object would be 1904 bytes and no longer fits.
    shorter.imageSize = 5000;
    QByteArray garbage = initFor(firmware).serialize();
    // Here a byte of the finished packet is overwritten, so the packet cannot be parsed and is
    // refused before any firmware is sent.
    garbage[2] = 'X';

    QTest::newRow("malformed init packet") << none << garbage << 6000 << (1 << 20) << rejected
                                           << int(ExtendedError) << int(ExtInitCommandInvalid);
    QTest::newRow("init packet refused")
        << int(DfuTarget::Fault::RejectInit) << QByteArray() << 6000 << (1 << 20) << rejected
        << int(ExtendedError) << int(ExtFwVersionFailure);
    // The flash is a single byte too small, which tests the exact limit.
    QTest::newRow("image too large for flash") << none << QByteArray() << 6000 << 5999 << rejected
                                               << int(ExtendedError) << int(ExtInsufficientSpace);
    QTest::newRow("image CRC mismatch") << none << wrongCrc.serialize() << 6000 << (1 << 20)
                                        << rejected << int(ExtendedError) << int(ExtHashFailed);
    QTest::newRow("image longer than announced") << none << shorter.serialize() << 6000 << (1 << 20)
                                                 << rejected << int(InsufficientResources) << 0;
    // One byte more than a command object may hold. The host reports this as BadImage, so there is
    // no result code from the target and both code columns are 0.
    QTest::newRow("init packet larger than command object")
        << none << QByteArray(513, 'x') << 6000 << (1 << 20) << int(DfuHost::Error::BadImage) << 0
        << 0;
    // In this row and the next the target refuses nothing. The host draws its own conclusion from
    // a wrong CRC or from silence, hence the zero codes.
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
    // The column is a local copy, so it can be filled in here. An empty value stands for a valid
    // packet and never reaches the host as an empty one.
    if (initPacket.isEmpty())
        initPacket = initFor(firmware).serialize();
    QVERIFY(!link.host.sendImage(initPacket, firmware));
    QCOMPARE(int(link.host.error()), error);
    QCOMPARE(int(link.host.resultCode()), resultCode);
    QCOMPARE(int(link.host.extendedErrorCode()), extendedCode);
    QVERIFY(!link.host.errorString().isEmpty());
    // A failed transfer must leave no trace of success, neither through the handler nor in the
    // target's list.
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
    // Every answer begins with these three bytes: the response marker, the opcode it belongs to
    // and the result. Rows append whatever data the opcode returns on success; an answer with an
    // error code has none in this table.
    auto answer = [](quint8 opcode, quint8 result) {
        return bytes({Response, opcode, result});
    };

    QTest::newRow("protocol version")
        << QVector<QByteArray>{} << request(ProtocolVersion)
        << answer(ProtocolVersion, Success) + bytes({protocolVersion});
    QTest::newRow("ping echoes its id") << QVector<QByteArray>{} << request(Ping, bytes({0x5A}))
                                        << answer(Ping, Success) + bytes({0x5A});
    // The MTU is a 16-bit value with the low byte first, so 131 is sent as 131, 0.
    QTest::newRow("MTU") << QVector<QByteArray>{} << request(GetMtu)
                         << answer(GetMtu, Success) + bytes({131, 0});
    // After the maximum size come the offset and the CRC of what has been received, both 0 as
    // nothing has been written yet.
    QTest::newRow("select command object")
        << QVector<QByteArray>{} << request(Select, bytes({CommandObject}))
        << answer(Select, Success) + u32(maxCommandObjectSize) + u32(0) + u32(0);
    // Only the first three init requests are sent, because the fourth is the very Select under
    // test. The executed init packet must not show up in the data object's offset or CRC.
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
    // A data object can be created only after an init packet has been executed, even if its size
    // is within the limit.
    QTest::newRow("data before init packet")
        << QVector<QByteArray>{} << request(Create, bytes({DataObject}) + u32(100))
        << answer(Create, OperationNotPermitted);
    QTest::newRow("oversized data object")
        << initDone << request(Create, bytes({DataObject}) + u32(4097))
        << answer(Create, InsufficientResources);
    // The object is created with 4096 bytes and none are written, so Execute finds it incomplete.
    QTest::newRow("execute incomplete object")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(4096))})
        << request(Execute) << answer(Execute, OperationNotPermitted);
    // Eleven bytes for an object of ten. A Write is silent only when it succeeds; a failed one is
    // answered like any other request.
    QTest::newRow("write past object end")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(10))})
        << request(Write, QByteArray(11, 'x')) << answer(Write, InvalidObject);
    // The offset and CRC cover the 100 bytes written so far, not the 4096 the object was created
    // with.
    QTest::newRow("CRC of partial data object")
        << (initDone + QVector<QByteArray>{request(Create, bytes({DataObject}) + u32(4096)),
                                           request(Write, firmware.left(100))})
        << request(CalculateCrc)
        << answer(CalculateCrc, Success) + u32(100) + u32(crc32(firmware.left(100)));
}

void TestDfuProtocol::requestAnswers()
{
    QFETCH(QVector<QByteArray>, before);
    // From here on the local variable hides the helper function request(), so the helper cannot be
    // called in this test.
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);

    DfuTarget target;
    // The steps go to handleRequest() directly, without SLIP framing or the receive buffer, so
    // this test covers only the request logic. A failure here means that the row's preparation is
    // broken, not the answer it is about.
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

void TestDfuProtocol::frameRule_data()
{
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("size");     // decoded request, opcode included
    QTest::addColumn<bool>("escaped"); // every data byte is END, which SLIP doubles
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("hostData"); // Nordic's host: data bytes per Write for this MTU

    // At the limit, every byte escaped, the frame is exactly MTU bytes long; one byte over,
    // unescaped, the frame is far shorter than the MTU and still does not fit.
    for (const int mtu : {23, 131, 2051}) {
        // The receive buffer in decoded bytes: 11 for MTU 23, 65 for 131 and 1025 for 2051.
        const int limit = (mtu - 1) / 2;
        // Integer division does the rounding down to whole words, so the order of / 4 * 4 matters:
        // 131 / 2 - 2 = 63, then 15 words, then 60 bytes.
        const int hostData = (mtu / 2 - 2) / 4 * 4;
        QTest::addRow("MTU %d, %d bytes escaped", mtu, limit)
            << mtu << limit << true << true << hostData;
        // At MTU 131 this is a request of 66 bytes and a frame of only 67, yet it must be dropped,
        // as what counts is the decoded size.
        QTest::addRow("MTU %d, %d bytes", mtu, limit + 1)
            << mtu << limit + 1 << false << false << hostData;
    }
}

void TestDfuProtocol::frameRule()
{
    QFETCH(int, mtu);
    QFETCH(int, size);
    QFETCH(bool, escaped);
    QFETCH(bool, taken);
    QFETCH(int, hostData);

    QCOMPARE(DfuHost::writeDataSize(mtu), hostData);
    // The host's largest write, opcode included, fits the buffer for each MTU: 9 of 11, 61 of 65
    // and 1021 of 1025 bytes.
    QVERIFY(1 + hostData <= (mtu - 1) / 2);

    DfuTarget target;
    // Each byte is END, so whatever part is sent doubles in length under SLIP. The array is one
    // full object, longer than the largest write tried here, which has 1024 data bytes.
    const QByteArray firmware(4096, char(0xC0));
    // A CRC answer after every write shows whether the write was taken. The init packet
    // goes first, in one write of any MTU's.
    target.setMtu(2051);
    // Receipt notification is switched on after the init packet. Set earlier, it would also answer
    // the init write and upset the count below.
    const Requests setup =
        validInitRequests(firmware) + Requests{request(SetPrn, bytes({1, 0})), createData(4096)};
    QCOMPARE(exchange(target, setup).size(), setup.size() - 1); // the init write is silent
    // The MTU changes while a data object is open. The object stays open, so the next Write still
    // goes into it.
    target.setMtu(quint16(mtu));
    QCOMPARE(target.receiveBufferSize(), (mtu - 1) / 2);

    const QByteArray data = firmware.left(size - 1);
    const QByteArray frame =
        Slip::encode(request(Write, escaped ? data : QByteArray(size - 1, 'x')));
    // Only data bytes are escaped. With size 65 that gives the opcode, 64 pairs and the END, 1 +
    // 128 + 1 = 130 bytes; unescaped it is the request plus one END.
    QCOMPARE(frame.size(), escaped ? 2 * size : size + 1);
    // An expected message that does not arrive fails the test, so this also checks that the target
    // warns about the dropped frame.
    if (!taken)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("dropped a write request of %1 "
                                                               "bytes: the receive buffer holds %2")
                                                    .arg(size)
                                                    .arg((mtu - 1) / 2)));
    // The write does not fill the object of 4096 bytes, so it counts as one inside it. Only MTU 23
    // gets here, with 10 data bytes; the other two limits give 64 and 1024, both whole words.
    if (taken && (size - 1) % 4 != 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a multiple of 4"));
    Slip::Decoder decoder;
    const QVector<QByteArray> answers = decoder.feed(target.feed(frame));
    // A dropped request counts towards the largest one too. At MTU 23 the 29 bytes of the earlier
    // init write remain the maximum.
    QCOMPARE(target.largestRequest(), qMax(size, 1 + DfuInitPacket::size));
    if (taken) {
        // A receipt notification has the form of a CalculateCrc answer, with the offset and the
        // CRC after this one write.
        const QByteArray crc =
            bytes({Response, CalculateCrc, Success}) + u32(quint32(size - 1)) + u32(crc32(data));
        QCOMPARE(answers, QVector<QByteArray>{crc});
        QCOMPARE(target.droppedFrames(), 0);
    } else {
        // A frame that does not fit is not even answered with an error, so a host learns of the
        // loss only from the answer that fails to come.
        QVERIFY2(answers.isEmpty(), answers.value(0).toHex(' ').constData());
        QCOMPARE(target.droppedFrames(), 1);
        QCOMPARE(target.oversizeFrames(), 1);
    }
    // The next frame is taken as ever.
    QCOMPARE(exchange(target, {request(Ping, bytes({7}))}),
             QVector<QByteArray>{bytes({Response, Ping, Success, 7})});
}

void TestDfuProtocol::unalignedWrites_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<int>>("writes"); // data bytes of each write, filling the object
    QTest::addColumn<int>("unaligned");

    // Nordic's host writes whole words but for an object's last write (DfuTransportSerial.js).
    const int data = int(DataObject);
    QTest::newRow("short last write") << data << QVector<int>{60, 60, 2} << 0;
    // Only the length of a write counts, not where it starts: 7 is odd, 60 is fine although it
    // begins at offset 7, and 55 is exempt as the last write.
    QTest::newRow("odd write mid-object") << data << QVector<int>{7, 60, 55} << 1;
    QTest::newRow("every write odd") << data << QVector<int>{5, 5, 5, 7} << 3;
    // The rule holds for command objects as well: 26 is not a multiple of 4, while the remaining 2
    // bytes end the object.
    QTest::newRow("init packet, odd split") << int(CommandObject) << QVector<int>{26, 2} << 1;
    QTest::newRow("init packet, one write")
        << int(CommandObject) << QVector<int>{DfuInitPacket::size} << 0;
}

void TestDfuProtocol::unalignedWrites()
{
    QFETCH(int, type);
    QFETCH(QVector<int>, writes);
    QFETCH(int, unaligned);

    int size = 0;
    // qAsConst keeps the range loop from detaching, and thereby copying, the shared vector.
    for (const int n : qAsConst(writes))
        size += n;
    // For a data object the image is exactly as long as the writes together, so the final Execute
    // completes it. For a command object the firmware is never sent and only gives the init packet
    // something to describe.
    const QByteArray firmware = pattern(type == DataObject ? size : 100);
    const QByteArray init = initFor(firmware).serialize();
    Requests steps;
    QByteArray object;
    if (type == DataObject) {
        steps = validInitRequests(firmware) + Requests{createData(quint32(size))};
        object = firmware;
    } else {
        // Only the Create is needed here; the writes of the init packet are the subject of the
        // test and follow below.
        steps = {request(Create, bytes({CommandObject}) + u32(quint32(init.size())))};
        object = init;
    }
    int offset = 0;
    for (int i = 0; i < writes.size(); ++i) {
        // One expected warning is registered per write that breaks the rule. In the row 5, 5, 5, 7
        // that makes three, and each must really be given.
        if (writes[i] % 4 != 0 && i + 1 < writes.size())
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("a write of %1 bytes inside an "
                                                                   "object, not a multiple of 4")
                                                        .arg(writes[i])));
        steps.append(request(Write, object.mid(offset, writes[i])));
        offset += writes[i];
    }
    // Execute succeeds only if the writes have filled the object completely, so its answer also
    // shows that the unaligned bytes were stored.
    steps.append(request(Execute));
    DfuTarget target;
    // Counted, not refused: the object is still taken.
    QCOMPARE(exchange(target, steps).last(), bytes({Response, Execute, Success}));
    QCOMPARE(target.unalignedWrites(), unaligned);
}
// Nordic's SDK: the final Execute activates the image and the chip resets; until it is back,
// the host's bytes reach nobody.
void TestDfuProtocol::resetAfterAcceptedImage()
{
    DfuTarget target;
    // Forty bytes fit one object and one write, so a single Execute finishes the image.
    const QByteArray firmware = pattern(40);
    QVector<bool> pendingInHandler;
    target.setResetHandler(
        [&](const DfuAcceptedImage &) { pendingInHandler.append(target.resetPending()); });
    const Requests steps =
        validInitRequests(firmware) + Requests{createData(40), request(Write, firmware)};
    QCOMPARE(exchange(target, steps).size(), steps.size() - 2); // writes are silent
    // Having all the data is not enough: the reset is pending only after the Execute.
    QVERIFY(!target.resetPending());

    // The final Execute and a Ping in one chunk: the Execute is answered, the Ping is not.
    Slip::Decoder decoder;
    const QByteArray chunk =
        Slip::encode(request(Execute)) + Slip::encode(request(Ping, bytes({1})));
    QCOMPARE(decoder.feed(target.feed(chunk)),
             QVector<QByteArray>{bytes({Response, Execute, Success})});
    // The handler ran once, and the pending state was already set when it did, so a handler may
    // rely on resetPending().
    QCOMPARE(pendingInHandler, QVector<bool>{true});
    QCOMPARE(target.acceptedImages().size(), 1);

    QVERIFY(exchange(target, {request(Ping, bytes({2})), request(GetMtu)}).isEmpty());
    // The frame is cut off before its END. If the target kept these bytes, they would run into the
    // first frame after reset() and spoil the answer to Ping 4 below.
    QVERIFY(target.feed(Slip::encode(request(Ping, bytes({3}))).left(2)).isEmpty());
    QVERIFY(target.resetPending());

    target.reset();
    QVERIFY(!target.resetPending());
    QCOMPARE(exchange(target, {request(Ping, bytes({4}))}),
             QVector<QByteArray>{bytes({Response, Ping, Success, 4})});
    // reset() only ends the waiting and does not call the handler a second time.
    QCOMPARE(pendingInHandler.size(), 1);
}

void TestDfuProtocol::flashTiming_data()
{
    QTest::addColumn<Times>("at"); // arrival of each request, us
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<Times>("due");       // due time of each answer, in order
    QTest::addColumn<int>("pageEraseMs"); // < 0: the target's default, 85 ms
    QTest::addColumn<int>("wordWriteUs"); // < 0: the default, 41 us

    // nRF52840's datasheet maximum: 85 ms a page erase, 41 us a word write.
    const qint64 erase = 85000;
    const qint64 word = 41;
    const QByteArray firmware = pattern(5000);
    // Sixty bytes are 15 words, so each such write keeps the flash busy for 15 * 41 = 615 us.
    const QByteArray w60 = request(Write, firmware.left(60));
    const QByteArray crc = request(CalculateCrc);
    const QByteArray ping = request(Ping, bytes({9}));

    QTest::newRow("create erases its page")
        << Times{1000} << Requests{createData(4096)} << Times{1000 + erase} << -1 << -1;
    // Four requests but two answers, as the writes are silent. The Create is due at 86000, and the
    // CRC waits for both writes: 86000 + 30 * 41 = 87230.
    QTest::newRow("writes end before the CRC answer")
        << Times{1000, 1000, 1000, 1000} << Requests{createData(4096), w60, w60, crc}
        << Times{1000 + erase, 1000 + erase + 30 * word} << -1 << -1;
    // SetPrn needs no flash and is answered at its arrival time. The notification belongs to the
    // second write and is due when that write is done.
    QTest::newRow("receipt notification after its writes")
        << Times{1000, 1000, 1000, 1000}
        << Requests{request(SetPrn, bytes({2, 0})), createData(4096), w60, w60}
        << Times{1000, 1000 + erase, 1000 + erase + 30 * word} << -1 << -1;
    // The second object covers bytes 60 to 4155 and so touches two pages, the first of which is
    // erased again. With the first object's erase and its 15 words the last answer is due at 1000
    // + 255000 + 615 = 256615.
    QTest::newRow("an object across two pages erases both")
        << Times{1000, 1000, 1000, 1000}
        << Requests{createData(60), request(Write, firmware.left(60)), request(Execute),
                    createData(4096)}
        << Times{1000 + erase, 1000 + erase + 15 * word, 1000 + 3 * erase + 15 * word} << -1 << -1;
    // The ping needs no flash work, but answers keep their order and so it is held until 86000.
    QTest::newRow("a ping waits behind the erase")
        << Times{1000, 2000} << Requests{createData(4096), ping}
        << Times{1000 + erase, 1000 + erase} << -1 << -1;
    QTest::newRow("idle again: answered at once")
        << Times{1000, 1000 + erase + 5} << Requests{createData(4096), ping}
        << Times{1000 + erase, 1000 + erase + 5} << -1 << -1;
    // The first write, sent at 1000, is done at 86615, so the flash is idle when the second
    // arrives at 90000. That one counts from its arrival and not from the end of the earlier work:
    // 90000 + 615 = 90615.
    QTest::newRow("writes queue behind a busy flash")
        << Times{1000, 1000, 90000, 90000} << Requests{createData(4096), w60, w60, crc}
        << Times{1000 + erase, 90000 + 15 * word} << -1 << -1;
    // With 10 ms per erase and 1 us per word, the 8 bytes are two words and end at 10002.
    QTest::newRow("settable times")
        << Times{0, 0, 0} << Requests{createData(100), request(Write, firmware.left(8)), crc}
        << Times{10000, 10002} << 10 << 1;
}

// An answer is due only once the flash has done what came before it; checked on the
// target's own clock (injected), never the wall clock.
void TestDfuProtocol::flashTiming()
{
    QFETCH(Times, at);
    QFETCH(Requests, requests);
    QFETCH(Times, due);
    QFETCH(int, pageEraseMs);
    QFETCH(int, wordWriteUs);

    qint64 busyWithTimingOn = 0;
    // The pass with timing on has to come first, since it records the busy time that the second
    // pass compares with.
    for (const bool timing : {true, false}) {
        qint64 now = 0;
        DfuTarget target;
        target.setMtu(2051);
        target.setFlashTiming(timing);
        // The clock reads `now` by reference, so setting the variable is all it takes to move the
        // target's time.
        target.setClock([&now] { return now; });
        if (pageEraseMs >= 0)
            target.setPageEraseMs(pageEraseMs);
        if (wordWriteUs >= 0)
            target.setWordWriteUs(wordWriteUs);
        // The image described here has 5000 bytes, so the data objects of a row may not exceed
        // that in total; the largest row uses 60 + 4096 = 4156.
        for (const QByteArray &step : validInitRequests(pattern(5000))) {
            // No flash work for the init packet.
            for (const DfuTarget::Answer &answer : target.feedTimed(Slip::encode(step)))
                QCOMPARE(answer.dueUs, qint64(0));
        }
        Times got;
        for (int i = 0; i < requests.size(); ++i) {
            // The clock is set to the arrival time before the request is fed, since the target
            // reads it while handling the request.
            now = at[i];
            for (const DfuTarget::Answer &answer : target.feedTimed(Slip::encode(requests[i])))
                got.append(answer.dueUs);
        }
        if (timing) {
            QCOMPARE(got, due);
            // The last request of each row is answered after all the flash work, so no work may
            // reach beyond that answer. In the idle row the flash is done at 86000 and the answer
            // due at 86005.
            QVERIFY(target.busyUntilUs() <= due.last());
            busyWithTimingOn = target.flashBusyUs();
        } else {
            // Off: everything at once, the flash work still accounted.
            QCOMPARE(got, Times(due.size(), 0));
            QCOMPARE(target.busyUntilUs(), qint64(0));
            QCOMPARE(target.flashBusyUs(), busyWithTimingOn);
        }
    }
}

// PtyLink serves a target on the test's thread: an answer not yet due stays unwritten, and
// answers keep their order.
void TestDfuProtocol::ptyLinkHoldsAnswers()
{
    // The clock stays at 0 until the test moves it, so an answer that depends on flash work cannot
    // slip out however slowly the test runs.
    qint64 now = 0;
    DfuTarget target;
    target.setFlashTiming(true);
    target.setClock([&now] { return now; });
    PtyLink link(&target);
    QVERIFY(link.plug());
    // O_NONBLOCK lets the read loop below end when the line is empty; a blocking read would stop
    // the thread that also serves the link. O_NOCTTY keeps the pty from becoming the process's
    // controlling terminal.
    const int fd = ::open(QFile::encodeName(link.devicePath()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    Slip::Decoder decoder;
    QVector<QByteArray> got;
    // Drains the line and returns the number of packets collected so far. QTRY_COMPARE calls it
    // repeatedly and runs the event loop in between, which is when the link gets its turn. The
    // decoder lives outside the lambda, so a frame split over two reads is joined.
    const auto received = [&] {
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            got += decoder.feed(QByteArray(buffer, int(n)));
        return got.size();
    };
    // All frames go out in one write, and a short write is reported as false. The local `bytes`
    // hides the helper of that name inside this lambda.
    const auto send = [fd](const Requests &requests) {
        QByteArray bytes;
        for (const QByteArray &r : requests)
            bytes += Slip::encode(r);
        return ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    };

    const Requests init = validInitRequests(pattern(5000));
    QVERIFY(send(init));
    QTRY_COMPARE(received(), init.size() - 1); // no flash work: at once; the write is silent

    got.clear();
    QVERIFY(send({createData(4096), request(Ping, bytes({5}))}));
    // Waiting for two held answers proves that the target has already handled both requests.
    // Otherwise the silence checked next could merely mean that nothing had been processed yet.
    QTRY_COMPARE(link.heldAnswers(), 2);
    // The clock stands still: the erase is not over, so nothing may be on the wire.
    pollfd pfd{fd, POLLIN, 0};
    // A timeout of 0 makes poll() look without waiting; a result of 0 means there is nothing to
    // read.
    QCOMPARE(::poll(&pfd, 1, 0), 0);
    QCOMPARE(received(), 0);

    // Exactly the default page erase of 85 ms after the requests, which came at 0. Nothing tells
    // the link that the clock has moved; it has to find out by itself while the event loop runs.
    now = 85000;
    QTRY_COMPARE(received(), 2);
    // The Ping became due together with the Create and must still come second.
    QCOMPARE(got, (QVector<QByteArray>{bytes({Response, Create, Success}),
                                       bytes({Response, Ping, Success, 5})}));
    QCOMPARE(link.heldAnswers(), 0);
    ::close(fd);
}

// Creates a QCoreApplication, which provides the event loop that the link test needs without
// requiring a display.
QTEST_GUILESS_MAIN(TestDfuProtocol)
#include "tst_dfuprotocol.moc"
