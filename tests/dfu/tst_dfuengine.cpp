// The built-in DFU engine against the emulated bootloader, through a pseudo-terminal: the
// engine opens the pty's slave (through a link that appears when the "port" does) with
// QSerialPort; the bootloader answers on the master.
#include "dfu/bootloaderprobe.h"
#include "dfu/dfuflasher.h"
#include "firmwarepackage.h"

#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"
#include "testzip.h"

#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// Generous: only rows about a missed deadline wait it out.
constexpr int readyTimeoutMs = 10000;

// Fills a buffer with bytes that depend on position and seed, then overwrites every 13th one. With
// seed 1 the overwritten positions are 1, 14, 27 and so on; since 13 is odd, they alternate
// between odd and even, so 0xC0 and 0xDB take turns.
QByteArray pattern(int size, int seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed + i / 97) & 0xFF);
    // SLIP's special bytes, so that escaping decides how much fits a frame.
    for (int i = seed % 5; i < size; i += 13)
        out[i] = char(i % 2 ? 0xC0 : 0xDB);
    return out;
}

// The emulated bootloader's end of a serial link.
class PtyBootloader : public QObject
{
public:
    // What the chip does once it has taken an image other than the application (which it
    // would boot, out of this test's sight). It always resets: the emulated bootloader answers
    // nothing more until then.
    enum class Reset {
        // Also the default. An application image leaves the port in place here, because received()
        // returns before it schedules the reset.
        SameName,   // the port goes, a new one comes under the same name
        NewName,    // the port goes, a new one comes under another name
        NoLastWord, // it resets before its answer to the last Execute goes out
        // The same after any image, the application too.
        NoLastWordEver,
    };

    // Only stores the path. No port exists until plug() is called, so a test can start the engine
    // first and let the port appear later.
    explicit PtyBootloader(const QString &linkPath)
        : m_linkPath(linkPath)
    {}

    // Public so that a test can set faults before the port appears and read afterwards what
    // arrived. It outlives each pty: unplug() and plug() leave its state alone, and only the reset
    // in received() clears it.
    DfuTarget target;

    // The current name, which changes after a reset with Reset::NewName. Callers that need the
    // name from before the reset must take it beforehand.
    QString port() const { return m_linkPath; }
    void setReset(Reset reset) { m_reset = reset; }
    // The port the chip came back on after its last reset; empty until it is there.
    QString portAfterReset() const { return m_resets > 0 && m_link.isPlugged() ? m_linkPath : ""; }

    // A new port: a fresh pty, reachable at port().
    bool plug() { return m_link.plug(m_linkPath); }
    // The port goes away, as when the unit leaves the bus.
    void unplug() { m_link.unplug(); }

private:
    // Called by m_link with the bytes that came in; what it returns is the answer to send. It
    // passes the bytes to the target and adds what the target does not do itself: the chip's reset
    // after an accepted image.
    QByteArray received(const QByteArray &data)
    {
        // The target does not announce an accepted image, so a list that grew during feed() is the
        // sign that this data completed one.
        const int before = target.acceptedImages().size();
        QByteArray reply = target.feed(data);
        if (target.acceptedImages().size() == before)
            return reply;
        const bool application = target.acceptedImages().last().type == DfuImageType::Application;
        if (application && m_reset != Reset::NoLastWordEver)
            return reply;
        // The image still counts as accepted; only the answer is lost. The engine therefore sees a
        // port that goes away with its last request open.
        if (m_reset == Reset::NoLastWord || m_reset == Reset::NoLastWordEver)
            reply.clear();
        // After the answer is out: the chip resets, its port leaves and comes back.
        QTimer::singleShot(0, this, [this] {
            // The order matters: the port goes first, and the name changes before plug() reads it.
            // While the port is gone, m_resets is already above 0 but isPlugged() is false, so
            // portAfterReset() stays empty until the new port is there.
            unplug();
            target.reset();
            ++m_resets;
            if (m_reset == Reset::NewName)
                m_linkPath += QStringLiteral("-after-reset");
            // The 100 ms gap makes the absence real for the engine, which has to wait for the port
            // and open it anew. With this object as context, the timer is dropped if the test ends
            // first.
            QTimer::singleShot(100, this, [this] { plug(); });
        });
        return reply;
    }

    QString m_linkPath;
    Reset m_reset = Reset::SameName;
    int m_resets = 0;
    // Declared last, so it is destroyed first: its callback uses target and the reset state, which
    // must still exist as long as the link can deliver data.
    PtyLink m_link{[this](const QByteArray &data) {
        return received(data);
    }};
};

// What a data row says about one image; writePackage() makes up the content.
struct Image
{
    DfuImageType type;
    int size;
};

struct Package
{
    // Empty if the package could not be written; callers check this before they flash.
    QString path;
    QVector<QByteArray> firmware; // in flashing order
};

// Writes a zip with the given images and returns its path with the firmware the target should end
// up with. The package gets the images in the caller's order, while the returned firmware lists
// the bootloader before the application, so a row that names the application first also checks the
// engine's ordering.
Package writePackage(const QString &dir, const QVector<Image> &images)
{
    // Counts across calls, because the tests share one directory and a package must not overwrite
    // an earlier one.
    static int written = 0;
    DfuPackage package;
    int seed = 1;
    for (const Image &spec : images) {
        DfuPackageImage image;
        image.type = spec.type;
        image.binFile = dfuImageTypeName(spec.type) + ".bin";
        image.datFile = dfuImageTypeName(spec.type) + ".dat";
        // Each image gets its own seed, so two images of one package differ and a swap would show
        // in the comparison with the accepted firmware.
        image.firmware = pattern(spec.size, seed++);
        DfuInitPacket init;
        init.type = spec.type;
        init.setVersion(QStringLiteral("2.2.0"));
        init.buildName = "Kovra";
        // Size, CRC and hash are taken from the firmware just generated, so the init packet
        // matches its image. Refusals in the rows come from settings on the target, not from a bad
        // package.
        init.imageSize = quint32(spec.size);
        init.imageCrc = DfuProtocol::crc32(image.firmware);
        init.imageHash = DfuInitPacket::sha256(image.firmware);
        image.initPacket = init.serialize();
        package.images.append(image);
    }
    Package out;
    out.path = dir + QStringLiteral("/package%1.zip").arg(++written);
    if (!package.write(out.path))
        out.path.clear();
    // As Nordic's tools flash them.
    for (const DfuImageType type : {DfuImageType::Bootloader, DfuImageType::Application}) {
        for (const DfuPackageImage &image : package.images)
            if (image.type == type)
                out.firmware.append(image.firmware);
    }
    return out;
}

struct Progress
{
    QString image;
    qint64 done;
    qint64 total;
};

// One flash, recorded.
struct Run
{
    // The same value as an engine that could not open the port reports, so the outcome alone does
    // not prove that finished() came. Check finishedOnce first.
    Flasher::Outcome outcome = Flasher::Outcome::NotStarted;
    QString reason;
    QVector<Progress> progress;
    bool finishedOnce = false;
};

// Flashes one package and blocks in a local event loop until finished() arrives, recording
// progress on the way. A package that cannot be read, a finished() from inside flash(), a second
// finished() or none within 60 seconds all leave finishedOnce false, which the tests check or
// which shows up as a wrong outcome.
Run runFlash(DfuFlasher &flasher, const QString &path, const QString &port, int readyMs)
{
    Run run;
    FirmwarePackage package;
    QString error;
    if (!FirmwarePackage::read(path, &package, &error)) {
        run.reason = QStringLiteral("the test's package: ") + error;
        return run;
    }
    int finishedCount = 0;
    QEventLoop loop;
    // The loop is the context object of both connections. They end with it when this function
    // returns, so the same flasher can be run again without calling lambdas that refer to dead
    // locals.
    QObject::connect(&flasher, &Flasher::progress, &loop,
                     [&run](const QString &image, qint64 done, qint64 total) {
                         run.progress.append({image, done, total});
                     });
    QObject::connect(&flasher, &Flasher::finished, &loop,
                     [&](Flasher::Outcome outcome, const QString &reason) {
                         ++finishedCount;
                         run.outcome = outcome;
                         run.reason = reason;
                         loop.quit();
                     });
    flasher.flash(package, port, readyMs);
    // finished() never comes from inside flash().
    if (finishedCount != 0)
        return run;
    // An event loop, not polling: each request waits for its answer.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Also drives the emulated bootloader, which lives in this thread: its pty and its reset
    // timers are served only while events are processed.
    loop.exec();
    // A second finished() would be queued behind the first.
    QCoreApplication::processEvents();
    run.finishedOnce = finishedCount == 1;
    return run;
}

using Entries = TestZip::Entries;

// The condition a data row asks for. flash() turns each value into settings on the target, the
// emulated port or the engine; probe() uses only the few that matter before any image is sent.
enum class Setup {
    None,
    CorruptOneCrc,
    CorruptEveryCrc,
    Silent,
    DropLink,
    RefuseInit,
    NoSpace,
    SmallMtu,
    PingUnsupported,
    ResetNewName,
    NoLastWord,
    NoLastWordBetweenImages,
    FallsSilent,
    Stop,
    NeverAnswers,
    NoPort,
};

} // namespace

// QTest passes column values through the metatype system, so both types must be declared to it,
// and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(QVector<Image>)

class TestDfuEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flash_data();
    void flash();
    void resumesWhereALinkDropped();
    void probe_data();
    void probe();

private:
    QString nextPort();

    QTemporaryDir m_dir;
    // Numbers the ports across all tests and rows; only nextPort() changes it.
    int m_ports = 0;
};

void TestDfuEngine::initTestCase()
{
    // If this fails, QTest skips the remaining tests, which all put their packages and port links
    // in this directory.
    QVERIFY(m_dir.isValid());
    // Lets an Outcome travel as the argument of a queued signal.
    qRegisterMetaType<Flasher::Outcome>();
}

QString TestDfuEngine::nextPort()
{
    // Each port its own name: QSerialPort locks ports by name.
    return m_dir.filePath(
        QStringLiteral("dfu%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_ports));
}

// Each row names a condition, the images, the receipt interval, the time allowed for the port and
// bootloader to be ready, and the expected result. The reason column holds fragments, so a row
// fixes the telling parts of a message and not its whole wording.
void TestDfuEngine::flash_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QVector<Image>>("images");
    QTest::addColumn<int>("prn");
    QTest::addColumn<int>("readyMs");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("reason"); // each part in the reason

    const QVector<Image> app{{DfuImageType::Application, 10000}};
    const int flashed = int(Flasher::Outcome::Flashed);
    const int broken = int(Flasher::Outcome::Broken);
    const int rejected = int(Flasher::Outcome::Rejected);

    // The plain case: 10000 bytes, which take two full objects of 4096 bytes and a last one of
    // 1808.
    QTest::newRow("application") << Setup::None << app << 0 << readyTimeoutMs << flashed
                                 << QStringList();
    QTest::newRow("bootloader and application")
        << Setup::None
        << QVector<Image>{{DfuImageType::Application, 9000}, {DfuImageType::Bootloader, 5000}} << 0
        << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("one object, exactly")
        << Setup::None << QVector<Image>{{DfuImageType::Application, 4096}} << 0 << readyTimeoutMs
        << flashed << QStringList();
    QTest::newRow("receipt notifications")
        << Setup::None << app << 3 << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("one wrong CRC answer, object sent again")
        << Setup::CorruptOneCrc << app << 0 << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("one wrong receipt notification")
        << Setup::CorruptOneCrc << app << 4 << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("silent for a while after the port appears")
        << Setup::Silent << app << 0 << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("small MTU") << Setup::SmallMtu << app << 0 << readyTimeoutMs << flashed
                               << QStringList();
    QTest::newRow("Ping not supported")
        << Setup::PingUnsupported << app << 0 << readyTimeoutMs << flashed << QStringList();

    // Bootloader first, so that an image still follows the reset: the engine has to find the port
    // again and carry on with the application.
    const QVector<Image> blApp{{DfuImageType::Bootloader, 5000}, {DfuImageType::Application, 9000}};
    QTest::newRow("chip resets between images, port back under another name")
        << Setup::ResetNewName << blApp << 4 << readyTimeoutMs << flashed << QStringList();
    QTest::newRow("chip resets before answering between images")
        << Setup::NoLastWordBetweenImages << blApp << 0 << readyTimeoutMs << flashed
        << QStringList();
    // Only the sensor coming back can tell whether it took the image.
    QTest::newRow("no answer to the last Execute")
        << Setup::NoLastWord << app << 0 << readyTimeoutMs << int(Flasher::Outcome::Unconfirmed)
        << QStringList{"executing a data object of the application at offset 10000"};

    // The offset is given only by its first digit: 40 % of 10000 is 4000, and the exact frame at
    // which the loss is noticed may vary.
    QTest::newRow("link dropped at 40 %")
        << Setup::DropLink << app << 0 << readyTimeoutMs << broken
        << QStringList{"the application at offset 4", "the port went away"};
    const int unanswered = int(Flasher::Outcome::Unanswered);
    // The target goes quiet at about 4000 bytes, inside the first object. Data needs no answer
    // here as receipts are off, so the engine notices at the CRC request that ends the object, at
    // 4096.
    QTest::newRow("bootloader falls silent at 40 %")
        << Setup::FallsSilent << app << 0 << readyTimeoutMs << unanswered
        << QStringList{"checking the CRC of the application at offset 4096",
                       "no answer within 200 ms"};
    QTest::newRow("stopped") << Setup::Stop << app << 0 << readyTimeoutMs
                             << int(Flasher::Outcome::Stopped) << QStringList();
    // The init packet goes first and has its own CRC check, so the run ends there before any
    // firmware is sent.
    QTest::newRow("every CRC answer wrong")
        << Setup::CorruptEveryCrc << app << 0 << readyTimeoutMs << broken
        << QStringList{"checking the CRC of the init packet of the application", "after 3 tries"};
    // The 300 ms are the row's readyMs and reappear in the expected text; change both together.
    // The same goes for the row without a port.
    QTest::newRow("bootloader never answers")
        << Setup::NeverAnswers << app << 0 << 300 << unanswered
        << QStringList{"did not answer within 300 ms"};
    QTest::newRow("no port") << Setup::NoPort << app << 0 << 300
                             << int(Flasher::Outcome::NotStarted)
                             << QStringList{"could not be opened within 300 ms"};

    QTest::newRow("init packet refused: signature missing")
        << Setup::RefuseInit << app << 0 << readyTimeoutMs << rejected
        << QStringList{"the bootloader refused the application",
                       "the signature is missing (extended error 0x08)"};
    // 12000 bytes against the limit of 10000 that flash() sets for this condition.
    QTest::newRow("bootloader too large for the flash")
        << Setup::NoSpace << QVector<Image>{{DfuImageType::Bootloader, 12000}} << 0
        << readyTimeoutMs << rejected
        << QStringList{"the bootloader refused the bootloader",
                       "there is not enough space for the firmware (extended error 0x0D)"};
}

// Runs one row: writes the package, applies the condition, lets the port appear, flashes, and
// compares the engine's report with what the target really accepted.
void TestDfuEngine::flash()
{
    QFETCH(Setup, setup);
    QFETCH(QVector<Image>, images);
    QFETCH(int, prn);
    QFETCH(int, readyMs);
    QFETCH(int, outcome);
    QFETCH(QStringList, reason);

    const Package package = writePackage(m_dir.path(), images);
    QVERIFY(!package.path.isEmpty());
    PtyBootloader bootloader(nextPort());
    DfuTarget &target = bootloader.target;
    DfuFlasher flasher;
    QCOMPARE(flasher.description(), QStringLiteral("built-in"));
    flasher.setPacketReceiptNotification(quint16(prn));
    // Applies to all rows but the small one. The target gets it below, and the largest frame it
    // saw is checked against it after the run.
    int mtu = 131;
    switch (setup) {
    case Setup::None:
        break;
    case Setup::CorruptOneCrc:
        target.setCorruptNextCrc();
        break;
    case Setup::CorruptEveryCrc:
        target.setFault(DfuTarget::Fault::CorruptCrc);
        break;
    case Setup::Silent:
        target.setSilentFor(300);
        break;
    case Setup::DropLink:
        // The unplug waits for the next pass of the event loop, so the link is not taken down from
        // within the target's own callback.
        target.setDropAtPercent(40, [&bootloader] {
            QTimer::singleShot(0, &bootloader, [&bootloader] { bootloader.unplug(); });
        });
        break;
    case Setup::RefuseInit:
        target.setInitRefusal(0x08);
        break;
    case Setup::NoSpace:
        target.setMaxImageSize(10000);
        break;
    case Setup::SmallMtu:
        mtu = 23;
        break;
    case Setup::PingUnsupported:
        target.setPingUnsupported(true);
        break;
    case Setup::ResetNewName:
        bootloader.setReset(PtyBootloader::Reset::NewName);
        // Without this the engine could only look for the old name. The finder returns an empty
        // string until the port is back; it refers to bootloader, which is declared before flasher
        // and so outlives it.
        flasher.setPortFinder(
            [&bootloader](const QString &) { return bootloader.portAfterReset(); });
        break;
    // The names cross over here: this condition needs NoLastWordEver, because its only image is an
    // application and plain NoLastWord leaves the answer to an application alone.
    case Setup::NoLastWord:
        bootloader.setReset(PtyBootloader::Reset::NoLastWordEver);
        break;
    case Setup::NoLastWordBetweenImages:
        bootloader.setReset(PtyBootloader::Reset::NoLastWord);
        break;
    case Setup::FallsSilent:
        // The callback does nothing, so the port stays open while the target stops answering. That
        // separates this case from a dropped link. The short response timeout keeps the row quick
        // and appears in its expected reason.
        target.setDropAtPercent(40, [] {});
        flasher.setResponseTimeout(200);
        break;
    case Setup::Stop:
        // Waits for progress above 0, so the stop arrives in the middle of a transfer and not
        // before it.
        connect(&flasher, &Flasher::progress, &flasher, [&flasher](const QString &, qint64 done) {
            if (done > 0)
                flasher.stop(1000);
        });
        break;
    case Setup::NeverAnswers:
        target.setFault(DfuTarget::Fault::NoAnswer);
        break;
    case Setup::NoPort:
        break;
    }
    target.setMtu(quint16(mtu));
    // The port appears while the engine already waits for it.
    if (setup != Setup::NoPort)
        QTimer::singleShot(50, &bootloader, [&bootloader] { QVERIFY(bootloader.plug()); });

    const Run run = runFlash(flasher, package.path, bootloader.port(), readyMs);
    QVERIFY(run.finishedOnce);
    QVERIFY(!flasher.isRunning());

    // Compared as integers because the column is one; on a mismatch the engine's own reason is
    // printed.
    QVERIFY2(int(run.outcome) == outcome, qPrintable(run.reason));
    for (const QString &part : qAsConst(reason))
        QVERIFY2(run.reason.contains(part), qPrintable(run.reason));
    QVERIFY(target.oversizeFrames() == 0);
    QVERIFY(target.largestFrame() <= mtu);

    // The target did take the image, though the engine cannot know it, so the content is compared
    // all the same.
    if (run.outcome == Flasher::Outcome::Unconfirmed) {
        QCOMPARE(target.acceptedFirmware(), package.firmware);
        return;
    }
    if (run.outcome != Flasher::Outcome::Flashed) {
        // An engine that reports failure must not leave a completed image behind.
        QVERIFY(target.acceptedFirmware().isEmpty());
        return;
    }
    QVERIFY(run.reason.isEmpty());
    QCOMPARE(target.acceptedFirmware(), package.firmware);
    // More bytes written than the image holds proves that part of it was sent again, and that the
    // wrong CRC was not simply passed over.
    if (setup == Setup::CorruptOneCrc)
        QVERIFY(target.dataBytesWritten() > package.firmware.first().size());

    // Over the whole package, image by image in order: progress never falls and ends at the
    // package's size.
    const QStringList kinds = images.size() > 1
                                  ? QStringList{"bootloader", "application"}
                                  : QStringList{dfuImageTypeName(images.first().type)};
    // For images of 5000 and 9000 bytes this is 14000: the application's progress continues from
    // 5000 instead of starting again at 0.
    qint64 packageSize = 0;
    for (const QByteArray &firmware : package.firmware)
        packageSize += firmware.size();
    QStringList seen;
    qint64 last = 0;
    for (const Progress &step : run.progress) {
        // Steps of the same image in a row collapse into one entry. Returning to an earlier image
        // would add a third entry and fail the comparison below.
        if (seen.isEmpty() || seen.last() != step.image)
            seen.append(step.image);
        QCOMPARE(step.total, packageSize);
        QVERIFY2(step.done >= last, qPrintable(QString::number(step.done)));
        last = step.done;
    }
    QCOMPARE(seen, kinds);
    QCOMPARE(last, packageSize);
}

// Loses the link halfway, then flashes the same package again over a new pty, while the target
// keeps its state. The byte counts show whether the second run continued or started over.
void TestDfuEngine::resumesWhereALinkDropped()
{
    const int size = 20000;
    const Package package = writePackage(m_dir.path(), {{DfuImageType::Application, size}});
    QVERIFY(!package.path.isEmpty());
    PtyBootloader bootloader(nextPort());
    DfuTarget &target = bootloader.target;
    target.setDropAtPercent(50, [&bootloader] {
        QTimer::singleShot(0, &bootloader, [&bootloader] { bootloader.unplug(); });
    });
    QVERIFY(bootloader.plug());

    DfuFlasher flasher;
    const Run first = runFlash(flasher, package.path, bootloader.port(), readyTimeoutMs);
    QCOMPARE(first.outcome, Flasher::Outcome::Broken);
    // The target's count runs on across both runs, so the second run's share is the difference
    // from this value.
    const qint64 before = target.dataBytesWritten();
    QVERIFY(before >= size / 2);

    // The unit is still in its bootloader, which kept what arrived.
    target.linkRestored();
    QVERIFY(bootloader.plug());
    const Run second = runFlash(flasher, package.path, bootloader.port(), readyTimeoutMs);
    QVERIFY2(second.outcome == Flasher::Outcome::Flashed, qPrintable(second.reason));
    // If 12288 bytes had arrived before the drop, the second run may write just 7712. Comparing
    // the whole image shows that they joined up at the right place.
    QCOMPARE(target.acceptedFirmware(), package.firmware);
    // Only what had not arrived was sent again.
    QCOMPARE(target.dataBytesWritten() - before, qint64(size) - before);
    QVERIFY(!second.progress.isEmpty());
    // Progress counts what the first run delivered, so it ends at the full size and not at the
    // size of the rest.
    QCOMPARE(second.progress.last().done, qint64(size));
}

void TestDfuEngine::probe_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    QTest::newRow("answers") << Setup::None << true << QString();
    QTest::newRow("silent for a while") << Setup::Silent << true << QString();
    QTest::newRow("Ping not supported") << Setup::PingUnsupported << true << QString();
    QTest::newRow("never answers")
        << Setup::NeverAnswers << false << QStringLiteral("did not answer within 300 ms");
    QTest::newRow("no port") << Setup::NoPort << false
                             << QStringLiteral("could not be opened within 300 ms");
}

// Checks the probe alone, without a package: it must report once, with the right result, and then
// be idle.
void TestDfuEngine::probe()
{
    QFETCH(Setup, setup);
    QFETCH(bool, ok);
    QFETCH(QString, reason);

    PtyBootloader bootloader(nextPort());
    if (setup == Setup::Silent)
        bootloader.target.setSilentFor(200);
    if (setup == Setup::PingUnsupported)
        bootloader.target.setPingUnsupported(true);
    if (setup == Setup::NeverAnswers)
        bootloader.target.setFault(DfuTarget::Fault::NoAnswer);
    if (setup != Setup::NoPort)
        QTimer::singleShot(50, &bootloader, [&bootloader] { QVERIFY(bootloader.plug()); });

    BootloaderProbe probe;
    QSignalSpy spy(&probe, &BootloaderProbe::ready);
    // Rows that must fail get the 300 ms their reason quotes; the others get ample time.
    probe.start(bootloader.port(), ok ? readyTimeoutMs : 300);
    // The probe must still be running here: a result from inside start() would come before wait()
    // begins to listen.
    QVERIFY(probe.isRunning());
    QVERIFY(spy.wait(readyTimeoutMs + 5000));
    // Gives a second ready() the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), ok);
    QVERIFY2(spy.at(0).at(1).toString().contains(reason), qPrintable(spy.at(0).at(1).toString()));
    QVERIFY(!probe.isRunning());
    if (ok) {
        // The probe let go of the port: another program can open it.
        QSerialPort other(bootloader.port());
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }
}

// Supplies a QCoreApplication, enough for the event loop, timers and serial port, so the test runs
// without a display. The moc include after it is needed because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestDfuEngine)
#include "tst_dfuengine.moc"
