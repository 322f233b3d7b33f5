#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Nordic's serial DFU transport, host side: one request or response per SLIP frame,
// little-endian fields.
namespace SerialDfu {

enum Opcode : quint8 {
    OpCreate = 0x01,
    OpSetPrn = 0x02,
    OpCalculateCrc = 0x03,
    OpExecute = 0x04,
    OpSelect = 0x06,
    OpGetMtu = 0x07,
    OpWrite = 0x08,
    OpPing = 0x09,
    OpResponse = 0x60,
};

enum ObjectType : quint8 {
    CommandObject = 0x01,
    DataObject = 0x02,
};

enum Result : quint8 {
    ResultInvalid = 0x00,
    ResultSuccess = 0x01,
    ResultOpcodeNotSupported = 0x02,
    ResultInvalidParameter = 0x03,
    ResultInsufficientResources = 0x04,
    ResultInvalidObject = 0x05,
    ResultUnsupportedType = 0x07,
    ResultOperationNotPermitted = 0x08,
    ResultOperationFailed = 0x0A,
    ResultExtendedError = 0x0B,
};

// Appends the SLIP encoding of packet and its END.
void slipAppend(QByteArray &out, const QByteArray &packet);
QByteArray slipEncode(const QByteArray &packet);
// Data bytes one Write frame may carry for a bootloader that reports mtu. The MTU is the size
// of its encoded receive buffer, which must hold the worst case, every byte escaped: half of
// it, less the opcode and the END, rounded down to whole words (flash is written in words).
// 0: not one byte fits.
int maxWriteData(int mtu);

class SlipReader
{
public:
    // Adds bytes; returns true and the next complete frame in *frame while one is ready.
    void add(const QByteArray &bytes) { m_buffer.append(bytes); }
    bool next(QByteArray *frame);
    void clear();

private:
    QByteArray m_buffer;
};

// zlib's CRC-32; pass the previous value to go on over more bytes.
quint32 crc32(const char *data, qsizetype size, quint32 crc = 0);
inline quint32 crc32(const QByteArray &data, quint32 crc = 0)
{
    return crc32(data.constData(), data.size(), crc);
}

void putU16(QByteArray &out, quint16 value);
void putU32(QByteArray &out, quint32 value);
quint32 getU32(const QByteArray &in, int offset);
quint16 getU16(const QByteArray &in, int offset);

// Why the bootloader refused a request, in words: the result code and, for an extended
// error, its code; e.g. "the firmware version is too low (extended error 0x05)".
QString refusalText(quint8 result, quint8 extendedError);

} // namespace SerialDfu
