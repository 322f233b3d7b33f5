#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// What a support request needs: the facts of this installation and the log lines since start
// (kept in memory, bounded, oldest dropped first).
namespace Diagnostics {

// A kept line's message is cut to this many bytes (UTF-8), with a note of how much went: the
// DFU tool's whole output or a long catalogue line arrives as one message.
constexpr int MAX_LINE_BYTES = 4096;

// Keeps copies of the log lines, at most maxLines and maxBytes (UTF-8) of them; the previous
// handler still gets every message, with its addresses made safe as the kept copy. Call it
// before anything logs.
void installLogHandler(int maxLines = 5000, qint64 maxBytes = 2 * 1024 * 1024);
// The kept lines, oldest first, each "hh:mm:ss.zzz type: message".
QStringList logLines();
// How many lines were dropped to stay within the bounds.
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
// Settings and the catalogue entry are shown made safe (SafeText), whatever the caller gave.

// The report: program, settings, sensor, then the log.
QString report(const Facts &facts);
// Whether saving to path would replace a file the user has, so that they are asked first:
// a regular file. A link, a folder or a device is refused whatever the answer.
bool wouldReplace(const QString &path);
// Writes text to path, whole or not at all: through a temporary file beside it where the
// folder allows, otherwise into the existing file itself. An existing file is replaced only
// when replace is true; a symbolic link never is. False with the reason otherwise (the
// system's words where it gave any).
bool writeReport(const QString &path, const QString &text, bool replace, QString *error);

} // namespace Diagnostics
