#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class DfuImageType : quint8 {
    Application = 1,
    Bootloader = 2,
    SoftDevice = 3,
    SoftDeviceBootloader = 4, // both in one image
};

// "application", "bootloader", "softdevice", "softdevice_bootloader": the manifest's names.
QString dfuImageTypeName(DfuImageType type);
bool dfuImageTypeFromName(const QString &name, DfuImageType *type);

// The init packet (the .dat file of a package, the DFU command object) of the emulated
// sensor, little-endian. Format 1 has 28 bytes:
//
//   offset size  field
//        0    4  magic "OVIP"
//        4    1  format version, 1 or 2
//        5    1  image type: 1 application, 2 bootloader, 3 SoftDevice,
//                  4 SoftDevice and bootloader
//        6    3  firmware version: major, minor, patch
//        9    1  build name length, 0..5
//       10    5  build name (ASCII), zero padded
//       15    1  reserved, 0
//       16    4  image size in bytes
//       20    4  image CRC-32 (zlib)
//       24    4  CRC-32 (zlib) of bytes 0..23
//
// Format 2 (60 bytes) carries the image's SHA-256 at offset 24 and the CRC-32 of bytes 0..55
// at offset 56; it is what a packet with an image hash serializes to.
struct DfuInitPacket
{
    static constexpr int size = 28;
    static constexpr int hashedSize = 60;
    static constexpr int hashSize = 32;
    static constexpr int maxBuildNameLength = 5;

    DfuImageType type = DfuImageType::Application;
    quint8 major = 0;
    quint8 minor = 0;
    quint8 patch = 0;
    QByteArray buildName;
    quint32 imageSize = 0;
    quint32 imageCrc = 0;
    QByteArray imageHash; // SHA-256 of the image; empty in format 1

    static QByteArray sha256(const QByteArray &image);

    QString version() const; // "2.1.0"
    // Parses "2.1.0"; each part 0..255.
    bool setVersion(const QString &text);

    // Empty when a field cannot be encoded (build name too long, hash not 32 bytes).
    QByteArray serialize() const;
    // Checks length, magic, format version, type, name and the trailing CRC.
    static bool parse(const QByteArray &data, DfuInitPacket *packet, QString *error = nullptr);

    bool operator==(const DfuInitPacket &other) const;
    bool operator!=(const DfuInitPacket &other) const { return !(*this == other); }
};
