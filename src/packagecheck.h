#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Checks on a firmware package before the sensor is restarted into its bootloader.
namespace PackageCheck {

// A zip holding manifest.json whose "manifest" object names, for each image it lists
// (application, bootloader, softdevice, softdevice_bootloader), a bin_file and a dat_file
// that the zip holds and that read back intact; at least one image. False with a short
// reason that names what is wrong. images, when given, receives the kinds the manifest lists.
bool check(const QString &path, QString *reason, QStringList *images = nullptr);
// The same check on the bytes of a zip in memory.
bool checkData(const QByteArray &zip, QString *reason);
// The file's SHA-256 equals expectedHex (64 hex digits, either case); false with the reason.
bool sha256Matches(const QString &path, const QByteArray &expectedHex, QString *reason);

} // namespace PackageCheck
