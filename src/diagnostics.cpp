#include "diagnostics.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>
#include <QTime>

#include <deque>

namespace Diagnostics {

namespace {
QMutex mutex; // Qt may log from its own threads
std::deque<QString> lines;
int maxLineCount = 5000;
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

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // A message of several lines stays one entry; its later lines are indented.
    QString text = message;
    text.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                         QLatin1Char(' ') + typeName(type) + QLatin1String(": ") + text;
    {
        QMutexLocker lock(&mutex);
        lines.push_back(line);
        while (int(lines.size()) > maxLineCount) {
            lines.pop_front();
            ++dropped;
        }
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QString orDash(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("-") : value;
}
} // namespace

void installLogHandler(int maxLines)
{
    QMutexLocker lock(&mutex);
    maxLineCount = qMax(1, maxLines);
    while (int(lines.size()) > maxLineCount) {
        lines.pop_front();
        ++dropped;
    }
    const QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        previousHandler = previous;
}

QStringList logLines()
{
    QMutexLocker lock(&mutex);
    return QStringList(lines.begin(), lines.end());
}

int droppedLineCount()
{
    QMutexLocker lock(&mutex);
    return dropped;
}

QString report(const Facts &facts)
{
    const QStringList log = logLines();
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
        out << setting.first << ": " << orDash(setting.second) << '\n';
    out << "\n## Sensor\n";
    out << "Firmware version: " << orDash(facts.sensorVersion) << '\n';
    out << "Build name: " << orDash(facts.buildName) << '\n';
    out << "Catalogue entry: " << orDash(facts.catalogueEntry) << "\n\n";
    out << "## Log\n";
    if (droppedLines > 0)
        out << "(" << droppedLines << " earlier lines dropped)\n";
    for (const QString &line : log)
        out << line << '\n';
    out.flush();
    return text;
}

bool writeReport(const QString &path, const QString &text, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text.toUtf8()) < 0 ||
        !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace Diagnostics
