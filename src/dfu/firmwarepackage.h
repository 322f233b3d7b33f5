#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The images of a DFU package (a zip with manifest.json), in the order they are flashed.
struct FirmwareImage
{
    QString kind; // "bootloader", "softdevice_bootloader", "softdevice" or "application"
    QByteArray initPacket;
    QByteArray firmware;
};

namespace FirmwarePackage {

// False with a reason in words when the package cannot be read or names no image.
bool read(const QString &path, QVector<FirmwareImage> *images, QString *reason);
// "the application", "the bootloader", ... for a reason in words.
QString imageWords(const QString &kind);

} // namespace FirmwarePackage
