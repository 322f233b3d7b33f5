/*
 * Writes and reads the init packet, a fixed-layout record that describes one firmware image, and
 * converts image types and versions to and from text. serialize and parse share one byte layout:
 * magic, format, type, version, name length, padded name, image size, image CRC, optional hash,
 * and a closing checksum over all of it. parse reads by fixed offsets, so a change to either
 * method needs the same change in the other.
 */
#include "dfuinitpacket.h"

#include "dfuprotocol.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

const QByteArray magic = QByteArrayLiteral("OVIP");
// Format 1 carries no image hash; format 2 adds it just before the checksum.
constexpr quint8 formatVersion = 1;
constexpr quint8 hashedFormatVersion = 2;

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

// A value outside the enumerators also comes out as "application".
QString dfuImageTypeName(DfuImageType type)
{
    switch (type) {
    case DfuImageType::Bootloader:
        return QStringLiteral("bootloader");
    case DfuImageType::SoftDevice:
        return QStringLiteral("softdevice");
    case DfuImageType::SoftDeviceBootloader:
        return QStringLiteral("softdevice_bootloader");
    case DfuImageType::Application:
        break;
    }
    return QStringLiteral("application");
}

// Matches the exact spellings dfuImageTypeName returns. *type is left alone when the name is
// unknown.
bool dfuImageTypeFromName(const QString &name, DfuImageType *type)
{
    if (name == QLatin1String("application")) {
        *type = DfuImageType::Application;
        return true;
    }
    if (name == QLatin1String("bootloader")) {
        *type = DfuImageType::Bootloader;
        return true;
    }
    if (name == QLatin1String("softdevice")) {
        *type = DfuImageType::SoftDevice;
        return true;
    }
    if (name == QLatin1String("softdevice_bootloader")) {
        *type = DfuImageType::SoftDeviceBootloader;
        return true;
    }
    return false;
}

// Returns the 32 raw digest bytes, not hex text.
QByteArray DfuInitPacket::sha256(const QByteArray &image)
{
    return QCryptographicHash::hash(image, QCryptographicHash::Sha256);
}

QString DfuInitPacket::version() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

bool DfuInitPacket::setVersion(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    // Parsed into a local array first, so that text such as "1.2.300", refused at its last part,
    // leaves the current version unchanged.
    quint8 values[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const uint value = parts.at(i).toUInt(&ok);
        if (!ok || value > 255)
            return false;
        values[i] = quint8(value);
    }
    major = values[0];
    minor = values[1];
    patch = values[2];
    return true;
}

// Returns an empty array when the name or hash cannot be stored. Whether a hash is set decides the
// format.
QByteArray DfuInitPacket::serialize() const
{
    if (buildName.size() > maxBuildNameLength || buildName.contains('\0'))
        return {};
    if (!imageHash.isEmpty() && imageHash.size() != hashSize)
        return {};
    QByteArray out = magic;
    out.append(char(imageHash.isEmpty() ? formatVersion : hashedFormatVersion));
    out.append(char(type));
    out.append(char(major));
    out.append(char(minor));
    out.append(char(patch));
    out.append(char(buildName.size()));
    // leftJustified pads but does not cut, so the length check above is what keeps this field
    // fixed. Name and terminator must fill bytes 10 to 15, because parse reads the image size at
    // 16.
    out.append(buildName.leftJustified(maxBuildNameLength, '\0'));
    out.append('\0');
    DfuProtocol::appendU32(out, imageSize);
    DfuProtocol::appendU32(out, imageCrc);
    out.append(imageHash);
    // Has to come last: the checksum covers everything appended so far.
    DfuProtocol::appendU32(out, DfuProtocol::crc32(out));
    return out;
}

bool DfuInitPacket::parse(const QByteArray &data, DfuInitPacket *packet, QString *error)
{
    // The format is read ahead of the magic because it decides the expected length. Data too short
    // to hold it counts as format 0 and is measured against the unhashed size.
    const quint8 format = data.size() > 4 ? quint8(data.at(4)) : 0;
    const int expected = format == hashedFormatVersion ? hashedSize : size;
    // Must stay ahead of the fixed-offset reads below, which rely on the length being right.
    if (data.size() != expected)
        return fail(
            error,
            QStringLiteral("init packet has %1 bytes, expected %2").arg(data.size()).arg(expected));
    if (!data.startsWith(magic))
        return fail(error, QStringLiteral("init packet has no valid magic"));
    const int crcOffset = expected - 4;
    if (DfuProtocol::readU32(data, crcOffset) != DfuProtocol::crc32(data.left(crcOffset)))
        return fail(error, QStringLiteral("init packet checksum mismatch"));
    if (format != formatVersion && format != hashedFormatVersion)
        return fail(error, QStringLiteral("init packet format %1 not supported").arg(format));
    const quint8 type = quint8(data.at(5));
    // The range test relies on Application having the lowest value and SoftDeviceBootloader the
    // highest, with no gaps between.
    if (type < quint8(DfuImageType::Application) ||
        type > quint8(DfuImageType::SoftDeviceBootloader))
        return fail(error, QStringLiteral("init packet has unknown image type %1").arg(type));
    const int nameLength = quint8(data.at(9));
    if (nameLength > maxBuildNameLength)
        return fail(error, QStringLiteral("init packet build name too long"));

    // Filled locally and copied at the end, so a refused packet leaves *packet untouched. For
    // format 1 the hash is not set here, which lets serialize choose format 1 again.
    DfuInitPacket result;
    result.type = DfuImageType(type);
    result.major = quint8(data.at(6));
    result.minor = quint8(data.at(7));
    result.patch = quint8(data.at(8));
    result.buildName = data.mid(10, nameLength);
    result.imageSize = DfuProtocol::readU32(data, 16);
    result.imageCrc = DfuProtocol::readU32(data, 20);
    if (format == hashedFormatVersion)
        result.imageHash = data.mid(24, hashSize);
    *packet = result;
    return true;
}

bool DfuInitPacket::operator==(const DfuInitPacket &other) const
{
    return type == other.type && major == other.major && minor == other.minor &&
           patch == other.patch && buildName == other.buildName && imageSize == other.imageSize &&
           imageCrc == other.imageCrc && imageHash == other.imageHash;
}
