#include "diagnostics.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTextStream>

#include <deque>

namespace Diagnostics {

namespace {
QMutex mutex; // Qt may log from its own threads
std::deque<QString> lines;
int maxLineCount = 5000;
QtMessageHandler previousHandler = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&mutex);
        lines.push_back(message);
        while (int(lines.size()) > maxLineCount)
            lines.pop_front();
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void installLogHandler(int maxLines)
{
    QMutexLocker lock(&mutex);
    maxLineCount = maxLines;
    QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler)
        previousHandler = previous;
}

QStringList logLines()
{
    QMutexLocker lock(&mutex);
    return QStringList(lines.begin(), lines.end());
}

QString report(const Facts &facts)
{
    QString text;
    QTextStream out(&text);
    out << "# Orvik updater diagnostics\n\n";
    out << "## Program\n";
    out << "Version: " << facts.appVersion << '\n';
    out << "Qt: " << facts.qtVersion << '\n';
    out << "libusb: " << facts.libusbVersion << '\n';
    out << "Operating system: " << facts.operatingSystem << "\n\n";
    out << "## Settings\n";
    for (const auto &setting : facts.settings)
        out << setting.first << ": " << setting.second << '\n';
    out << "\n## Sensor\n";
    out << "Firmware version: " << (facts.sensorVersion.isEmpty() ? "-" : facts.sensorVersion)
        << '\n';
    out << "Build name: " << facts.buildName << '\n';
    out << "Catalogue entry: " << (facts.catalogueEntry.isEmpty() ? "-" : facts.catalogueEntry)
        << "\n\n";
    out << "## Log\n";
    for (const QString &line : logLines())
        out << line << '\n';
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
