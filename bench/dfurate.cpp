// dfurate: firmware bytes per second of the product's built-in DFU engine (DfuFlasher, linked
// from orvik-core) beside a bare writer, through the same emulated link: a pseudo-terminal
// whose far end is the emulated bootloader (sim/dfu's DfuTarget) in this process.
//
//   dfurate [PAIRS [SIZE]]      (7 pairs, a 256 KiB application by default)
//
// The bare writer sends the same firmware as Write frames of the same MTU in one go, with
// no object, CRC or execute steps and no waiting for answers; the far end only decodes them.
// Runs alternate (engine first in odd pairs). Prints one line per figure,
// "engine|bare|ratio|stall <TAB> pair <TAB> value" (bytes/s; stall: the longest gap in ms of
// a 1 ms timer on the engine's thread during its flash), then min / median / max.

#include "dfu/dfuflasher.h"
#include "dfu/serialdfu.h"

#include "dfuinitpacket.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"
#include "slip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int mtu = 131;

// The far end of the link: fed to a DfuTarget, or only SLIP-decoded and counted.
class FarEnd
{
public:
    FarEnd(const QString &link, bool bootloader)
        : m_bootloader(bootloader)
    {
        target.setMtu(mtu);
        if (!m_link.plug(link))
            qFatal("no pty for %s", qPrintable(link));
    }

    DfuTarget target;
    qint64 payloadBytes = 0; // bare: Write payload bytes decoded
    std::function<void()> onPayload;

private:
    QByteArray received(const QByteArray &bytes)
    {
        if (m_bootloader)
            return target.feed(bytes);
        for (const QByteArray &frame : m_decoder.feed(bytes))
            payloadBytes += frame.size() - 1;
        if (onPayload)
            onPayload();
        return QByteArray();
    }

    bool m_bootloader;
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

// Bytes per second, or -1; *stallMs: the longest gap of a 1 ms timer meanwhile.
double engineRun(const QString &dir, const QString &package, int size, int run, double *stallMs)
{
    const QString link = dir + QStringLiteral("/engine%1").arg(run);
    FarEnd bootloader(link, true);
    DfuFlasher flasher;
    QEventLoop loop;
    bool flashed = false;
    QObject::connect(&flasher, &Flasher::finished, &loop,
                     [&](Flasher::Outcome outcome, const QString &reason) {
                         flashed = outcome == Flasher::Outcome::Flashed;
                         if (!flashed)
                             fprintf(stderr, "dfurate: %s\n", qPrintable(reason));
                         loop.quit();
                     });
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        longest = qMax(longest, gap.nsecsElapsed());
        gap.restart();
    });
    QElapsedTimer clock;
    clock.start();
    gap.start();
    ticker.start(1);
    FirmwarePackage read;
    QString why;
    if (!FirmwarePackage::read(package, &read, &why)) {
        fprintf(stderr, "dfurate: %s\n", qPrintable(why));
        return -1;
    }
    flasher.flash(read, link, 5000);
    loop.exec();
    const qint64 ns = clock.nsecsElapsed();
    ticker.stop();
    *stallMs = double(longest) / 1e6;
    if (!flashed || bootloader.target.acceptedFirmware().size() != 1)
        return -1;
    return double(size) * 1e9 / double(ns);
}

double bareRun(const QString &dir, const QByteArray &image, int run)
{
    const QString link = dir + QStringLiteral("/bare%1").arg(run);
    FarEnd sink(link, false);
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
    return double(image.size()) * 1e9 / double(ns);
}

void summary(const char *name, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    fprintf(stderr, "%-7s min %12.0f  median %12.0f  max %12.0f\n", name, values.front(),
            values[values.size() / 2], values.back());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pairs = args.size() > 1 ? args.at(1).toInt() : 7;
    const int size = args.size() > 2 ? args.at(2).toInt() : 256 * 1024;
    if (pairs < 1 || size < 1) {
        fprintf(stderr, "usage: dfurate [PAIRS [SIZE]]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QByteArray image = firmware(size);
    const QString package = dir.filePath(QStringLiteral("app.zip"));
    if (!dir.isValid() || !writePackage(package, image)) {
        fprintf(stderr, "dfurate: cannot write the package\n");
        return 1;
    }
    std::vector<double> engine, bare, ratio, stall;
    for (int pair = 1; pair <= pairs; ++pair) {
        double e = 0, b = 0, s = 0;
        if (pair % 2) {
            e = engineRun(dir.path(), package, size, pair, &s);
            b = bareRun(dir.path(), image, pair);
        } else {
            b = bareRun(dir.path(), image, pair);
            e = engineRun(dir.path(), package, size, pair, &s);
        }
        if (e <= 0 || b <= 0) {
            fprintf(stderr, "dfurate: pair %d failed\n", pair);
            return 1;
        }
        printf("engine\t%d\t%.0f\nbare\t%d\t%.0f\nratio\t%d\t%.3f\nstall\t%d\t%.2f\n", pair, e,
               pair, b, pair, e / b, pair, s);
        engine.push_back(e);
        bare.push_back(b);
        ratio.push_back(e / b);
        stall.push_back(s);
    }
    fprintf(stderr, "firmware bytes per second, %d pairs of %d bytes, MTU %d:\n", pairs, size, mtu);
    summary("engine", engine);
    summary("bare", bare);
    std::sort(ratio.begin(), ratio.end());
    std::sort(stall.begin(), stall.end());
    fprintf(stderr, "ratio   min %.3f  median %.3f  max %.3f\n", ratio.front(),
            ratio[ratio.size() / 2], ratio.back());
    fprintf(stderr, "longest stall of the engine's thread, ms: min %.2f  median %.2f  max %.2f\n",
            stall.front(), stall[stall.size() / 2], stall.back());
    return 0;
}
