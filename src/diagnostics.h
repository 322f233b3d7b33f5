#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// What a support request needs: the facts of this installation and the log lines since start
// (kept in memory, bounded, oldest dropped first).
namespace Diagnostics {

// Keeps copies of the log lines, at most maxLines; the previous handler still gets every
// message. Call it before anything logs.
void installLogHandler(int maxLines = 5000);
// The kept lines, oldest first, each "hh:mm:ss.zzz type: message".
QStringList logLines();
// How many lines were dropped to stay within the bound.
int droppedLineCount();

struct Facts
{
    QString appVersion;
    QString qtVersion;
    QString libusbVersion;
    QString operatingSystem;
    QVector<QPair<QString, QString>> settings; // name, value in force
    QString sensorVersion;                     // "x.y.z", or empty when none was read
    QString buildName;
    QString catalogueEntry; // the entry of the last online run, or empty
};

// The report: program, settings, sensor, then the log.
QString report(const Facts &facts);
// Writes text to path; false with the reason otherwise.
bool writeReport(const QString &path, const QString &text, QString *error);

} // namespace Diagnostics
