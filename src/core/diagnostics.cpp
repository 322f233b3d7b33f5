#include "diagnostics.h"

#include "filewrite.h"
#include "safetext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>
#include <QTime>

#include <deque>

namespace Diagnostics {

namespace {
QMutex mutex;                 // Qt may log from its own threads
std::deque<QByteArray> lines; // UTF-8, as the report holds them
qint64 keptBytes = 0;         // their sizes, a line feed each
int maxLineCount = 5000;
qint64 maxByteCount = 2 * 1024 * 1024;
int dropped = 0;
QtMessageHandler previousHandler = nullptr;

QLatin1String typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QLatin1String("debug");
    case QtInfoMsg:
        return QLatin1String("info");
    case QtWarningMsg:
        return QLatin1String("warning");
    case QtCriticalMsg:
        return QLatin1String("critical");
    case QtFatalMsg:
        return QLatin1String("fatal");
    }
    return QLatin1String("log");
}

// Called with the mutex held. The newest line stays, whatever its size.
void keepWithinBounds()
{
    while (lines.size() > 1 && (int(lines.size()) > maxLineCount || keptBytes > maxByteCount)) {
        keptBytes -= lines.front().size() + 1;
        lines.pop_front();
        ++dropped;
    }
}

// The message as kept: at most MAX_LINE_BYTES of it, cut between characters.
QByteArray cut(QByteArray message)
{
    if (message.size() <= MAX_LINE_BYTES)
        return message;
    int end = MAX_LINE_BYTES;
    while (end > 0 && (uchar(message.at(end)) & 0xC0) == 0x80)
        --end;
    const qint64 removed = message.size() - end;
    message.truncate(end);
    message += QStringLiteral("\u2026 [cut %1 bytes]")
                   .arg(QLocale(QLocale::English).toString(removed))
                   .toUtf8();
    return message;
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString safe = SafeText::text(message);
    // A message of several lines stays one entry; its later lines are indented.
    QString text = safe;
    text.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    const QByteArray line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1() + ' ' +
        typeName(type).latin1() + ": " + cut(text.toUtf8());
    {
        QMutexLocker lock(&mutex);
        lines.push_back(line);
        keptBytes += line.size() + 1;
        keepWithinBounds();
    }
    if (previousHandler)
        previousHandler(type, context, safe);
}

QString orDash(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("-") : value;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("Diagnostics", text);
}

// Into the existing file itself, for a folder where no temporary file can go. A failed
// write leaves it empty rather than holding half a report.
bool writeInPlace(const QString &path, const QByteArray &data, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    if (!FileWrite::writeAll(file, data)) {
        *reason = file.errorString();
        file.resize(0);
        return false;
    }
    return true;
}
} // namespace

namespace {
// The kept lines as the report holds them, each ended by a line feed.
QByteArray keptLog()
{
    QMutexLocker lock(&mutex);
    QByteArray log;
    log.reserve(int(keptBytes));
    for (const QByteArray &line : lines) {
        log += line;
        log += '\n';
    }
    return log;
}
} // namespace

void installLogHandler(int maxLines, qint64 maxBytes)
{
    QMutexLocker lock(&mutex);
    maxLineCount = qMax(1, maxLines);
    maxByteCount = qMax<qint64>(1, maxBytes);
    keepWithinBounds();
    const QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        previousHandler = previous;
}

QStringList logLines()
{
    QMutexLocker lock(&mutex);
    QStringList result;
    result.reserve(int(lines.size()));
    for (const QByteArray &line : lines)
        result.append(QString::fromUtf8(line));
    return result;
}

int droppedLineCount()
{
    QMutexLocker lock(&mutex);
    return dropped;
}

QString report(const Facts &facts)
{
    const int droppedLines = droppedLineCount();

    QString text;
    QTextStream out(&text);
    out << "# Orvik updater diagnostics\n";
    out << "Saved: " << QDateTime::currentDateTime().toString(Qt::ISODate) << "\n\n";
    out << "## Program\n";
    out << "Version: " << orDash(facts.appVersion) << '\n';
    out << "Qt: " << orDash(facts.qtVersion) << '\n';
    out << "libusb: " << orDash(facts.libusbVersion) << '\n';
    out << "Operating system: " << orDash(facts.operatingSystem) << "\n\n";
    out << "## Settings\n";
    for (const auto &setting : facts.settings)
        out << setting.first << ": " << orDash(SafeText::address(setting.second)) << '\n';
    out << "\n## Sensor\n";
    out << "Firmware version: " << orDash(facts.sensorVersion) << '\n';
    out << "Build name: " << orDash(facts.buildName) << '\n';
    // Field 0 is the build name, the others addresses.
    QStringList entry = facts.catalogueEntry.split(QLatin1Char(' '));
    for (int i = 1; i < entry.size(); ++i)
        entry[i] = SafeText::address(entry.at(i));
    out << "Catalogue entry: " << orDash(entry.join(QLatin1Char(' '))) << "\n\n";
    out << "## Log\n";
    if (droppedLines > 0)
        out << "(" << droppedLines << " earlier lines dropped)\n";
    out.flush();
    // Up to 2 MB: decoded in one piece, not streamed line by line.
    text += QString::fromUtf8(keptLog());
    return text;
}

bool wouldReplace(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

bool writeReport(const QString &path, const QString &text, bool replace, QString *error)
{
    const QString shownPath = QDir::toNativeSeparators(path);
    auto failed = [&](const QString &reason) {
        if (error)
            *error = tr("Cannot save \"%1\": %2").arg(shownPath, reason);
        return false;
    };
    if (path.isEmpty())
        return failed(tr("no file was chosen"));
    const QFileInfo info(path);
    // Writing through a link would change a file the user never chose.
    if (info.isSymLink())
        return failed(tr("it is a symbolic link; choose the file itself"));
    if (info.exists()) {
        if (info.isDir())
            return failed(tr("it is a folder"));
        // A device or a pipe would be swapped for a plain file.
        if (!info.isFile())
            return failed(tr("it is not a regular file"));
        if (!replace)
            return failed(tr("the file exists and was not to be replaced"));
        // The system's own words for a file that may not be written.
        QFile probe(path);
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return failed(probe.errorString());
    }

    const QByteArray data = text.toUtf8();
    // Only where no temporary file can go beside it: elsewhere a failed write would cost
    // the old file.
    if (info.exists() && !QFileInfo(info.absolutePath()).isWritable()) {
        QString reason;
        if (!writeInPlace(path, data, &reason))
            return failed(reason);
        return true;
    }
    QSaveFile file(path);
    // Unbuffered: Qt 5's commit() overlooks a failed flush of its buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return failed(file.errorString());
    if (!FileWrite::writeAll(file, data)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(reason);
    }
    if (!file.commit())
        return failed(file.errorString());
    return true;
}

} // namespace Diagnostics
