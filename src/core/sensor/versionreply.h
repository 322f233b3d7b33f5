#pragma once

#include <QByteArray>
#include <QString>

// The first 8-byte block of the sensor's version reply: three version bytes, then a build
// name of up to five bytes that ends at the first NUL. Pure, so it can be fuzzed.
namespace VersionReply {

constexpr int BLOCK_SIZE = 8;
constexpr int VERSION_SIZE = 3;
constexpr int BUILD_NAME_SIZE = 5;

struct Block1
{
    QByteArray fwVersion;        // always VERSION_SIZE bytes
    QString buildName;           // for display and the log; U+FFFD where the bytes are not UTF-8
    bool buildNameValid = false; // the bytes are valid UTF-8; only then may the name match
};

Block1 decodeBlock1(const unsigned char *block, int size);
// "2.1.0" for the three version bytes; empty for anything else.
QString versionText(const QByteArray &fwVersion);

} // namespace VersionReply
