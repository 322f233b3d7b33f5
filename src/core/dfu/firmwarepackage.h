#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// One image of a DFU package: its init packet and its firmware.
struct FirmwareImage
{
    QString kind; // "softdevice_bootloader", "softdevice", "bootloader" or "application"
    QByteArray initPacket;
    QByteArray firmware;
};

// A DFU package (a zip holding manifest.json), read whole and checked in one pass: every image
// the manifest names is there, intact and within the limits, in the order it is flashed. What
// the run checks before the sensor is touched is what the engine writes. Reading blocks: call
// it off the window's thread.
class FirmwarePackage
{
public:
    // Nordic's init packets are a few hundred bytes; a bootloader's command object takes 512.
    static constexpr int maxInitPacketBytes = 512;
    // All images together, unpacked; far above what an nRF52's flash holds.
    static constexpr qint64 maxUnpackedBytes = 64 * 1024 * 1024;

    // False with a reason in words when the file is not a package that can be flashed.
    static bool read(const QString &path, FirmwarePackage *package, QString *reason);
    // The same on the bytes of a zip in memory.
    static bool readData(const QByteArray &zip, FirmwarePackage *package, QString *reason);
    // The file's SHA-256 equals expectedHex (64 hex digits, either case); false with the reason.
    static bool sha256Matches(const QString &path, const QByteArray &expectedHex, QString *reason);
    // "the application", "the bootloader", ... for a reason in words.
    static QString imageWords(const QString &kind);

    QString path() const { return m_path; }
    // In the order they are flashed: SoftDevice and bootloader, SoftDevice, bootloader,
    // application.
    const QVector<FirmwareImage> &images() const { return m_images; }
    QStringList kinds() const;
    bool holds(const QString &kind) const { return kinds().contains(kind); }
    bool isEmpty() const { return m_images.isEmpty(); }
    // The firmware bytes of every image, as a progress bar counts them.
    qint64 firmwareBytes() const;

private:
    QString m_path;
    QVector<FirmwareImage> m_images;
};
