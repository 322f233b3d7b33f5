/*
 * Implements the checksum, the little-endian field access and the log names shared by code that
 * speaks the DFU protocol. The functions keep no state apart from a CRC table built on first use.
 */
#include "dfuprotocol.h"

#include <array>

namespace DfuProtocol {

namespace {

// Holds the CRC of each byte value for the reflected polynomial. For example, 128 is shifted seven
// times down to 1, and the eighth step makes entry 128 equal 0xEDB88320.
std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

quint32 crc32(const QByteArray &data, quint32 crc)
{
    static const std::array<quint32, 256> table = makeCrcTable();
    // Inverting on entry and exit lets calls chain: crc32(b, crc32(a)) equals the CRC of a
    // followed by b. Empty data returns crc unchanged.
    crc = ~crc;
    for (const char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void appendU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void appendU32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

// The caller must make sure that offset + 1 lies inside the data. The quint8 casts keep bytes from
// 0x80 up from sign-extending into the other half.
quint16 readU16(const QByteArray &in, int offset)
{
    return quint16(quint8(in.at(offset)) | quint8(in.at(offset + 1)) << 8);
}

quint32 readU32(const QByteArray &in, int offset)
{
    quint32 value = 0;
    // Starts at the highest byte: 78 56 34 12 gives 0x12345678. All four bytes from offset on must
    // exist.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(in.at(offset + i));
    return value;
}

// Returns a string literal for unknown codes too, so the result can be logged without a null
// check.
const char *resultCodeName(quint8 code)
{
    switch (code) {
    case Invalid:
        return "invalid";
    case Success:
        return "success";
    case OpcodeNotSupported:
        return "opcode not supported";
    case InvalidParameter:
        return "invalid parameter";
    case InsufficientResources:
        return "insufficient resources";
    case InvalidObject:
        return "invalid object";
    case UnsupportedType:
        return "unsupported type";
    case OperationNotPermitted:
        return "operation not permitted";
    case OperationFailed:
        return "operation failed";
    case ExtendedError:
        return "extended error";
    }
    return "unknown result";
}

const char *opcodeName(quint8 opcode)
{
    switch (opcode) {
    case ProtocolVersion:
        return "protocol version";
    case Create:
        return "create";
    case SetPrn:
        return "set PRN";
    case CalculateCrc:
        return "calculate CRC";
    case Execute:
        return "execute";
    case Select:
        return "select";
    case GetMtu:
        return "get MTU";
    case Write:
        return "write";
    case Ping:
        return "ping";
    case Response:
        return "response";
    }
    return "unknown opcode";
}

} // namespace DfuProtocol
