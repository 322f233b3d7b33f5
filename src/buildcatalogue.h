#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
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
// Only an entry of exactly three fields names a bootloader package.
inline bool hasBootloader(const QStringList &entry)
{
    return entry.size() == 3;
}

} // namespace BuildCatalogue
