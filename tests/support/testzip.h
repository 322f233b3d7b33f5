#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

// Zips for the tests, made with libzip: packages the packager would never write, too.
namespace TestZip {

struct Entry
{
    QString name;
    QByteArray data;
    bool stored = false; // not compressed, so that a test can find and spoil its bytes
};
using Entries = QVector<Entry>;

// A zip of exactly these files at path (replacing what was there); false when it failed.
bool write(const QString &path, const Entries &entries);
// The same zip as bytes; empty when it failed.
QByteArray make(const Entries &entries);
// A package's manifest.json naming "<kind>.bin" and "<kind>.dat" for each kind.
QByteArray manifest(const QStringList &kinds);

} // namespace TestZip

Q_DECLARE_METATYPE(TestZip::Entries)
