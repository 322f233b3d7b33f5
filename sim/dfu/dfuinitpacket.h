#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

enum class DfuImageType : quint8 {
    Application = 1,
    Bootloader = 2,
};

QString dfuImageTypeName(DfuImageType type); // "application" / "bootloader"
bool dfuImageTypeFromName(const QString &name, DfuImageType *type);

// The init packet (the .dat file of a package, the DFU command object) of the emulated
// sensor. Fixed size, 28 bytes, little-endian:
//
//   offset size  field
//        0    4  magic "OVIP"
//        4    1  format version, 1
//        5    1  image type: 1 application, 2 bootloader
//        6    3  firmware version: major, minor, patch
//        9    1  build name length, 0..5
//       10    5  build name (ASCII), zero padded
//       15    1  reserved, 0
//       16    4  image size in bytes
//       20    4  image CRC-32 (zlib)
//       24    4  CRC-32 (zlib) of bytes 0..23
struct DfuInitPacket
{
    static constexpr int size = 28;
    static constexpr int maxBuildNameLength = 5;

    DfuImageType type = DfuImageType::Application;
    quint8 major = 0;
    quint8 minor = 0;
    quint8 patch = 0;
    QByteArray buildName;
    quint32 imageSize = 0;
    quint32 imageCrc = 0;

    QString version() const; // "2.1.0"
    // Parses "2.1.0"; each part 0..255.
    bool setVersion(const QString &text);

    // Empty when a field cannot be encoded (build name too long).
    QByteArray serialize() const;
    // Checks length, magic, format version, type, name and the trailing CRC.
    static bool parse(const QByteArray &data, DfuInitPacket *packet, QString *error = nullptr);

    bool operator==(const DfuInitPacket &other) const;
    bool operator!=(const DfuInitPacket &other) const { return !(*this == other); }
};
