#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

// The build catalogue: one entry per line, "name app-url [bl-url]". Pure functions.
namespace BuildCatalogue {

// The entry a single catalogue line yields; empty for comments and blank lines.
QStringList parseLine(const QByteArray &line);
// Every entry of the catalogue, in file order.
QVector<QStringList> parse(QIODevice &device);
QVector<QStringList> parse(const QByteArray &text);
// The first usable entry (two fields or more) whose name equals buildName ignoring case;
// nullptr when there is none.
const QStringList *find(const QVector<QStringList> &catalogue, const QString &buildName);
// The same for a name read from the sensor: one whose bytes were not valid UTF-8
// (nameValid false) matches nothing, since every such name decodes alike.
const QStringList *find(const QVector<QStringList> &catalogue, const QString &buildName,
                        bool nameValid);

// A package address of the catalogue. It may end in "#sha256=" and 64 hex digits, the
// SHA-256 of the package; url is then the address without that fragment.
struct PackageAddress
{
    QUrl url;
    QByteArray sha256; // 64 lower-case hex digits, or empty when the address names none
};
PackageAddress packageAddress(const QString &field);

// The catalogue as the log may show it: its addresses made safe (SafeText::address).
QVector<QStringList> forLog(const QVector<QStringList> &catalogue);
// Only an entry of exactly three fields names a bootloader package.
inline bool hasBootloader(const QStringList &entry)
{
    return entry.size() == 3;
}

} // namespace BuildCatalogue
