// VersionReply::decodeBlock1 on short blocks: the version bytes pass through unchanged, and
// the name is valid exactly when its bytes are strict UTF-8 and then encodes back to them.
#include "utf8check.h"
#include "versionreply.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char *what, const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    std::fprintf(stderr, "fuzz_version_reply: %s: %s\n", what, input.toHex(' ').constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Longer input exercises the clamp: only the first block counts.
    if (size > 2 * VersionReply::BLOCK_SIZE)
        return 0;
    unsigned char padded[VersionReply::BLOCK_SIZE] = {};
    std::memcpy(padded, data, size < sizeof padded ? size : sizeof padded);

    const VersionReply::Block1 block = VersionReply::decodeBlock1(data, int(size));

    if (block.fwVersion != QByteArray(reinterpret_cast<const char *>(padded), 3))
        fail("fwVersion is not the first three bytes", data, size);

    const unsigned char *name = padded + VersionReply::VERSION_SIZE;
    size_t length = 0;
    while (length < size_t(VersionReply::BUILD_NAME_SIZE) && name[length] != 0)
        ++length;
    const QByteArray nameBytes(reinterpret_cast<const char *>(name), int(length));

    if (block.buildName.size() > VersionReply::BUILD_NAME_SIZE)
        fail("buildName longer than the field", data, size);
    if (block.buildNameValid != isStrictUtf8(name, length))
        fail(block.buildNameValid ? "accepted a name that is not UTF-8"
                                  : "refused a name that is UTF-8",
             data, size);
    if (block.buildNameValid && block.buildName.toUtf8() != nameBytes)
        fail("valid name does not encode back to its bytes", data, size);
    if (!block.buildNameValid && !block.buildName.contains(QChar::ReplacementCharacter))
        fail("invalid name shows no replacement character", data, size);
    return 0;
}
