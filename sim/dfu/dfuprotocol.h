/*
 * Defines the codes, limits and byte helpers of the DFU wire format. A request starts with an
 * Opcode; a response starts with Response, then the opcode it answers and a ResultCode. Payload
 * fields are built with the append functions and picked apart with the read functions.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

// The serial DFU transport: one request or response per SLIP frame, little-endian fields.
namespace DfuProtocol {

enum Opcode : quint8 {
    ProtocolVersion = 0x00,
    Create = 0x01,
    SetPrn = 0x02,
    CalculateCrc = 0x03,
    Execute = 0x04,
    Select = 0x06,
    GetMtu = 0x07,
    Write = 0x08,
    Ping = 0x09,
    Response = 0x60,
};

// Select and Create carry this type, and it decides which object later Write, CalculateCrc and
// Execute requests act on.
enum ObjectType : quint8 {
    CommandObject = 0x01,
    DataObject = 0x02,
};

enum ResultCode : quint8 {
    Invalid = 0x00,
    Success = 0x01,
    OpcodeNotSupported = 0x02,
    InvalidParameter = 0x03,
    InsufficientResources = 0x04,
    InvalidObject = 0x05,
    UnsupportedType = 0x07,
    OperationNotPermitted = 0x08,
    OperationFailed = 0x0A,
    ExtendedError = 0x0B,
};

// Second byte after ExtendedError.
enum ExtendedErrorCode : quint8 {
    ExtNoError = 0x00,
    ExtInvalidErrorCode = 0x01,
    ExtWrongCommandFormat = 0x02,
    ExtUnknownCommand = 0x03,
    ExtInitCommandInvalid = 0x04,
    ExtFwVersionFailure = 0x05,
    ExtHwVersionFailure = 0x06,
    ExtSdVersionFailure = 0x07,
    ExtSignatureMissing = 0x08,
    ExtWrongHashType = 0x09,
    ExtHashFailed = 0x0A,
    ExtWrongSignatureType = 0x0B,
    ExtVerificationFailed = 0x0C,
    ExtInsufficientSpace = 0x0D,
};

constexpr quint8 protocolVersion = 1;
constexpr quint32 maxCommandObjectSize = 512;
// A larger image is sent as several data objects: 10000 bytes take at least three, such as 4096,
// 4096 and 1808.
constexpr quint32 maxDataObjectSize = 4096;

// CRC-32 as zlib computes it; pass the previous result to continue over more bytes.
quint32 crc32(const QByteArray &data, quint32 crc = 0);

void appendU16(QByteArray &out, quint16 value);
void appendU32(QByteArray &out, quint32 value);
// The read functions do not check lengths; validate the size of a request before calling them.
quint16 readU16(const QByteArray &in, int offset);
quint32 readU32(const QByteArray &in, int offset);

const char *resultCodeName(quint8 code);
const char *opcodeName(quint8 opcode);

} // namespace DfuProtocol
