// savereport: saving the diagnostics report with a full log ring, timed, against writing
// the same bytes to a file and syncing it.
//
//   savereport PAIRS FOLDER
//
// Fills the ring as the worst log does (5000 messages of 100 KB: the DFU tool's output,
// a long catalogue line), then per pair prints "product PAIR MS" (Diagnostics::report and
// writeReport, what the window's "Save diagnostics" costs on the GUI thread) and
// "reference PAIR MS" (QFile write and fsync of the report's bytes), alternating which goes
// first; then "ring LINES BYTES" and "fill MS" (logging the 5000 messages).

#include "diagnostics.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {
void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

double saveReport(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!Diagnostics::writeReport(path, Diagnostics::report({}), true, &error)) {
        fprintf(stderr, "savereport: %s\n", qPrintable(error));
        exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}

double writeBytes(const QString &path, const QByteArray &bytes)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush() || fsync(file.handle()) != 0) {
        fprintf(stderr, "savereport: cannot write %s\n", qPrintable(path));
        exit(1);
    }
    return timer.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        fprintf(stderr, "usage: savereport PAIRS FOLDER\n");
        return 2;
    }
    const int pairs = args.at(1).toInt();
    const QDir folder(args.at(2));

    // The previous handler gets every message: this one prints nothing.
    qInstallMessageHandler(silent);
    Diagnostics::installLogHandler();
    const QString message(100 * 1024, QLatin1Char('x'));
    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < 5000; ++i)
        qDebug().noquote() << message;
    const double fillMs = fill.nsecsElapsed() / 1e6;

    const QString product = folder.filePath(QStringLiteral("report.txt"));
    const QString reference = folder.filePath(QStringLiteral("bytes.txt"));
    const QByteArray bytes = Diagnostics::report({}).toUtf8();
    for (int pair = 1; pair <= pairs; ++pair) {
        double p, r;
        if (pair % 2) {
            p = saveReport(product);
            r = writeBytes(reference, bytes);
        } else {
            r = writeBytes(reference, bytes);
            p = saveReport(product);
        }
        printf("product %d %.3f\nreference %d %.3f\n", pair, p, pair, r);
    }
    qint64 ringBytes = 0;
    const QStringList lines = Diagnostics::logLines();
    for (const QString &line : lines)
        ringBytes += line.toUtf8().size() + 1;
    printf("ring %d %lld\nfill %.1f\n", int(lines.size()), ringBytes, fillMs);
    QFile::remove(product);
    QFile::remove(reference);
    return 0;
}
