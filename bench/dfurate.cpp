// dfurate: firmware bytes per second of the product's built-in DFU engine (DfuFlasher, linked
// from orvik-core) beside Nordic's own host (pc-nrf-dfu-js, a child process) and a bare writer,
// each through the same kind of emulated link: a pseudo-terminal whose far end is the emulated
// bootloader (sim/dfu's DfuTarget, flash timing on) in this process.
//
//   dfurate [--pairs N] [--first-pair N] [--size BYTES] [--prn N] [--nordic DIR]
//
// (5 pairs numbered from 1, a 256 KiB application, no receipt notifications; --nordic: the
// folder where the test build installed Nordic's host and flash.js; without it, no Nordic
// runs. --first-pair lets several processes share one cell's pairs, each order as its number.)
//
// Engine and Nordic's host are timed at the far end of the link, from the first byte that
// arrives to the moment the final Execute's answer is written, so neither host's start-up
// (node, reading the zip) counts. The bare writer sends the same firmware as Write frames of
// the same MTU in one go, with no object, CRC or execute steps and no waiting for answers;
// the far end only decodes them: what the link itself carries, in link bytes per second.
// Runs rotate their order per pair. Prints per pair:
//   engine|nordic <TAB> pair <TAB> seconds <TAB> link bytes from the host <TAB> flash busy us
//   bare <TAB> pair <TAB> link bytes per second
//   stall <TAB> pair <TAB> ms <TAB> ms (the longest gap of a 1 ms timer on the engine's
//         thread, and when it ended after flash())
//   wall <TAB> pair <TAB> s (Nordic's process, start to exit)

#include "dfu/dfuflasher.h"
#include "dfu/serialdfu.h"

#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"
#include "slip.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQueue>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int mtu = 131;
constexpr int hostTimeoutMs = 240000;

qint64 steadyUs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.nsecsElapsed() / 1000;
}

// The emulated bootloader with its flash timing, behind a pty: answers are held back until
// due, as PtyLink does, and the far end also counts the bytes that arrive and stamps the
// first of them and the final Execute's answer.
class TimedEnd
{
public:
    explicit TimedEnd(const QString &linkPath)
        : m_linkPath(linkPath)
    {
        target.setMtu(mtu);
        target.setFlashTiming(true);
        target.setClock(steadyUs);
        target.setMaxImageSize(16 * 1024 * 1024);
        target.setResetHandler([this](const DfuAcceptedImage &) { m_finalInBatch = true; });
        m_due.setSingleShot(true);
        m_due.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_due, &QTimer::timeout, [this] { sendDue(); });
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            qFatal("no pty");
        termios tio;
        tcgetattr(m_slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(m_slave, TCSANOW, &tio);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        QFile::remove(m_linkPath);
        if (!QFile::link(QString::fromLocal8Bit(name), m_linkPath))
            qFatal("no link %s", qPrintable(m_linkPath));
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { serve(); });
    }
    ~TimedEnd()
    {
        delete m_notifier;
        QFile::remove(m_linkPath);
        ::close(m_master);
        ::close(m_slave);
    }

    DfuTarget target;
    qint64 bytesIn = 0;
    qint64 firstUs = -1; // first byte from the host
    qint64 doneUs = -1;  // the final Execute's answer written
    std::function<void()> onDone;

private:
    struct Held
    {
        QByteArray bytes;
        qint64 dueUs;
        bool final;
    };

    void serve()
    {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (firstUs < 0)
                firstUs = steadyUs();
            bytesIn += n;
            m_finalInBatch = false;
            const QVector<DfuTarget::Answer> answers = target.feedTimed(QByteArray(buffer, int(n)));
            for (int i = 0; i < answers.size(); ++i)
                m_held.enqueue({answers[i].bytes, answers[i].dueUs,
                                m_finalInBatch && i == answers.size() - 1});
            sendDue();
        }
    }

    void sendDue()
    {
        while (!m_held.isEmpty()) {
            const qint64 wait = m_held.head().dueUs - steadyUs();
            if (wait > 0) {
                m_due.start(int((wait + 999) / 1000));
                return;
            }
            const Held held = m_held.dequeue();
            for (int done = 0; done < held.bytes.size();) {
                const ssize_t n = ::write(m_master, held.bytes.constData() + done,
                                          size_t(held.bytes.size() - done));
                if (n > 0)
                    done += int(n);
                else if (errno != EAGAIN && errno != EINTR)
                    break;
            }
            if (held.final) {
                doneUs = steadyUs();
                if (onDone)
                    onDone();
            }
        }
    }

    QString m_linkPath;
    int m_master = -1;
    int m_slave = -1; // kept open: no hang-up between the host's opens
    QSocketNotifier *m_notifier = nullptr;
    QQueue<Held> m_held;
    QTimer m_due;
    bool m_finalInBatch = false;
};

// The far end of the bare writer's link: only SLIP-decoded and counted.
class Sink
{
public:
    explicit Sink(const QString &link)
    {
        if (!m_link.plug(link))
            qFatal("no pty for %s", qPrintable(link));
    }

    qint64 payloadBytes = 0;
    std::function<void()> onPayload;

private:
    QByteArray received(const QByteArray &bytes)
    {
        for (const QByteArray &frame : m_decoder.feed(bytes))
            payloadBytes += frame.size() - 1;
        if (onPayload)
            onPayload();
        return QByteArray();
    }

    Slip::Decoder m_decoder;
    PtyLink m_link{[this](const QByteArray &bytes) {
        return received(bytes);
    }};
};

QByteArray firmware(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 x = 0x12345678;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x >> 24);
    }
    return out;
}

bool writePackage(const QString &path, const QByteArray &image)
{
    DfuPackageImage entry;
    entry.type = DfuImageType::Application;
    entry.binFile = QStringLiteral("application.bin");
    entry.datFile = QStringLiteral("application.dat");
    entry.firmware = image;
    DfuInitPacket init;
    init.setVersion(QStringLiteral("2.2.0"));
    init.buildName = "Kovra";
    init.imageSize = quint32(image.size());
    init.imageCrc = DfuProtocol::crc32(image);
    init.imageHash = DfuInitPacket::sha256(image);
    entry.initPacket = init.serialize();
    DfuPackage package;
    package.images.append(entry);
    return package.write(path);
}

struct HostRun
{
    bool ok = false;
    double seconds = 0; // first byte to the final answer, at the far end
    qint64 bytesIn = 0;
    qint64 flashUs = 0;
    double stallMs = 0;     // engine: its thread's longest gap
    double stallAtMs = 0;   // when that gap ended, from flash()
    double wallSeconds = 0; // Nordic: its process, start to exit
};

bool finishRun(const TimedEnd &end, const QByteArray &image, HostRun *run)
{
    if (end.firstUs < 0 || end.doneUs < 0 || end.target.acceptedFirmware().size() != 1 ||
        end.target.acceptedFirmware().first() != image)
        return false;
    run->seconds = double(end.doneUs - end.firstUs) / 1e6;
    run->bytesIn = end.bytesIn;
    run->flashUs = end.target.flashBusyUs();
    run->ok = true;
    return true;
}

HostRun engineRun(const QString &dir, const QString &package, const QByteArray &image, int prn,
                  int pair)
{
    HostRun run;
    const QString link = dir + QStringLiteral("/engine%1").arg(pair);
    TimedEnd end(link);
    DfuFlasher flasher;
    flasher.setPacketReceiptNotification(quint16(prn));
    QEventLoop loop;
    bool flashed = false;
    QObject::connect(&flasher, &Flasher::finished, &loop,
                     [&](Flasher::Outcome outcome, const QString &reason) {
                         flashed = outcome == Flasher::Outcome::Flashed;
                         if (!flashed)
                             fprintf(stderr, "dfurate: engine: %s\n", qPrintable(reason));
                         loop.quit();
                     });
    QElapsedTimer gap, since;
    qint64 longest = 0, longestAt = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        if (gap.nsecsElapsed() > longest) {
            longest = gap.nsecsElapsed();
            longestAt = since.nsecsElapsed();
        }
        gap.restart();
    });
    FirmwarePackage read;
    QString why;
    if (!FirmwarePackage::read(package, &read, &why)) {
        fprintf(stderr, "dfurate: %s\n", qPrintable(why));
        return run;
    }
    QTimer::singleShot(hostTimeoutMs, &loop, &QEventLoop::quit);
    gap.start();
    since.start();
    ticker.start(1);
    flasher.flash(read, link, 5000);
    loop.exec();
    ticker.stop();
    run.stallMs = double(longest) / 1e6;
    run.stallAtMs = double(longestAt) / 1e6;
    if (!flashed) {
        flasher.stop(1000);
        return run;
    }
    finishRun(end, image, &run);
    return run;
}

HostRun nordicRun(const QString &dir, const QString &nordic, const QString &package,
                  const QByteArray &image, int prn, int pair)
{
    HostRun run;
    const QString link = dir + QStringLiteral("/nordic%1").arg(pair);
    TimedEnd end(link);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(hostTimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    wall.start();
    process.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                  {nordic + QStringLiteral("/flash.js"), QStringLiteral("--zip"), package,
                   QStringLiteral("--port"), link, QStringLiteral("--prn"), QString::number(prn)});
    loop.exec();
    run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    const bool exited = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                        process.error() != QProcess::FailedToStart;
    if (!exited || !finishRun(end, image, &run)) {
        run.ok = false;
        fprintf(stderr, "dfurate: Nordic's host: %s\n", process.readAll().trimmed().constData());
    }
    return run;
}

// Link bytes per second of Write frames written in one go, or -1.
double bareRun(const QString &dir, const QByteArray &image, int pair)
{
    const QString link = dir + QStringLiteral("/bare%1").arg(pair);
    Sink sink(link);
    QByteArray frames;
    for (int pos = 0; pos < image.size();) {
        const int count = qMin(SerialDfu::maxWriteData(mtu), image.size() - pos);
        QByteArray write(1, char(SerialDfu::OpWrite));
        write.append(image.constData() + pos, count);
        SerialDfu::slipAppend(frames, write);
        pos += count;
    }
    QSerialPort port(link);
    if (!port.open(QIODevice::ReadWrite))
        return -1;
    QEventLoop loop;
    sink.onPayload = [&] {
        if (sink.payloadBytes >= image.size())
            loop.quit();
    };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    port.write(frames);
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    if (sink.payloadBytes != image.size())
        return -1;
    return double(frames.size()) * 1e9 / double(ns);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pairsOption(QStringLiteral("pairs"), QStringLiteral("pairs (5)"),
                                         QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("application bytes (262144)"),
                                        QStringLiteral("bytes"), QStringLiteral("262144"));
    const QCommandLineOption prnOption(QStringLiteral("prn"),
                                       QStringLiteral("receipt notification every N writes (0)"),
                                       QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption nordicOption(QStringLiteral("nordic"),
                                          QStringLiteral("folder of Nordic's host and flash.js"),
                                          QStringLiteral("dir"));
    const QCommandLineOption firstOption(QStringLiteral("first-pair"),
                                         QStringLiteral("number of the first pair (1)"),
                                         QStringLiteral("n"), QStringLiteral("1"));
    parser.addOptions({pairsOption, firstOption, sizeOption, prnOption, nordicOption});
    parser.addHelpOption();
    parser.process(app);
    const int pairs = parser.value(pairsOption).toInt();
    const int first = parser.value(firstOption).toInt();
    const int size = parser.value(sizeOption).toInt();
    const int prn = parser.value(prnOption).toInt();
    const QString nordic = parser.value(nordicOption);
    if (pairs < 1 || first < 1 || size < 4 || prn < 0 || prn > 0xffff) {
        fprintf(stderr, "dfurate: bad arguments (see --help)\n");
        return 2;
    }
    QTemporaryDir dir;
    const QByteArray image = firmware(size);
    const QString package = dir.filePath(QStringLiteral("app.zip"));
    if (!dir.isValid() || !writePackage(package, image)) {
        fprintf(stderr, "dfurate: cannot write the package\n");
        return 1;
    }
    for (int pair = first; pair < first + pairs; ++pair) {
        // Order per pair: engine, Nordic, bare; then rotated by one each pair.
        QStringList order{QStringLiteral("engine"), QStringLiteral("nordic"),
                          QStringLiteral("bare")};
        std::rotate(order.begin(), order.begin() + (pair - 1) % 3, order.end());
        for (const QString &who : order) {
            if (who == QLatin1String("bare")) {
                const double rate = bareRun(dir.path(), image, pair);
                if (rate <= 0) {
                    fprintf(stderr, "dfurate: bare writer, pair %d failed\n", pair);
                    return 1;
                }
                printf("bare\t%d\t%.0f\n", pair, rate);
                continue;
            }
            if (who == QLatin1String("nordic") && nordic.isEmpty())
                continue;
            const HostRun run = who == QLatin1String("engine")
                                    ? engineRun(dir.path(), package, image, prn, pair)
                                    : nordicRun(dir.path(), nordic, package, image, prn, pair);
            if (!run.ok) {
                fprintf(stderr, "dfurate: %s, pair %d failed\n", qPrintable(who), pair);
                return 1;
            }
            printf("%s\t%d\t%.6f\t%lld\t%lld\n", qPrintable(who), pair, run.seconds,
                   static_cast<long long>(run.bytesIn), static_cast<long long>(run.flashUs));
            if (who == QLatin1String("engine"))
                printf("stall\t%d\t%.2f\t%.0f\n", pair, run.stallMs, run.stallAtMs);
            else
                printf("wall\t%d\t%.3f\n", pair, run.wallSeconds);
            fflush(stdout);
        }
    }
    return 0;
}
