/*
 * Unpacks the raw start of a version reply and renders its version bytes as dotted text.
 * decodeBlock1 works on a zero-filled local copy, so short input still gives a full-size
 * fwVersion, which is the size versionText insists on.
 */
#include "versionreply.h"

#include <QTextCodec>

#include <cstring>

namespace VersionReply {

Block1 decodeBlock1(const unsigned char *block, int size)
{
    unsigned char bytes[BLOCK_SIZE] = {};
    // The clamp bounds the copy both ways: size 5 leaves the last three bytes zero, 20 copies 8,
    // and a negative size copies none.
    std::memcpy(bytes, block, size_t(qBound(0, size, BLOCK_SIZE)));

    Block1 decoded;
    decoded.fwVersion = QByteArray(reinterpret_cast<const char *>(bytes), VERSION_SIZE);
    const char *name = reinterpret_cast<const char *>(bytes) + VERSION_SIZE;
    const int length = int(qstrnlen(name, BUILD_NAME_SIZE));

    // Strict decoding: every corrupt name would otherwise become the same U+FFFD text and
    // match whichever catalogue entry carries it.
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
    decoded.buildName = utf8->toUnicode(name, length, &state);
    // remainingChars catches a sequence cut off at the end of the name, which is not counted as
    // invalid.
    decoded.buildNameValid = state.invalidChars == 0 && state.remainingChars == 0;
    if (!decoded.buildNameValid)
        decoded.buildName = QString::fromUtf8(name, length);
    return decoded;
}

QString versionText(const QByteArray &fwVersion)
{
    if (fwVersion.size() != VERSION_SIZE)
        return QString();
    // Without the quint8 cast, arg() would insert the byte as a character; with it, 0xC8 prints as
    // 200.
    return QStringLiteral("%1.%2.%3")
        .arg(quint8(fwVersion.at(0)))
        .arg(quint8(fwVersion.at(1)))
        .arg(quint8(fwVersion.at(2)));
}

} // namespace VersionReply
