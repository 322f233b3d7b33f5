#include "serialdfu.h"

#include <QCoreApplication>

#include <zlib.h>

namespace SerialDfu {

namespace {

constexpr char End = char(0xC0);
constexpr char Esc = char(0xDB);
constexpr char EscEnd = char(0xDC);
constexpr char EscEsc = char(0xDD);

QString hex2(quint8 value)
{
    return QStringLiteral("0x") +
           QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

struct Words
{
    Q_DECLARE_TR_FUNCTIONS(SerialDfu)
};

} // namespace

void slipAppend(QByteArray &out, const QByteArray &packet)
{
    for (const char ch : packet) {
        if (ch == End) {
            out.append(Esc);
            out.append(EscEnd);
        } else if (ch == Esc) {
            out.append(Esc);
            out.append(EscEsc);
        } else {
            out.append(ch);
        }
    }
    out.append(End);
}

QByteArray slipEncode(const QByteArray &packet)
{
    QByteArray out;
    out.reserve(packet.size() + packet.size() / 8 + 2);
    slipAppend(out, packet);
    return out;
}

int maxWriteData(int mtu)
{
    const int data = mtu / 2 - 2;
    return data > 0 ? data - data % 4 : 0;
}

bool SlipReader::next(QByteArray *frame)
{
    for (;;) {
        const int end = m_buffer.indexOf(End);
        if (end < 0)
            return false;
        const QByteArray raw = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (raw.isEmpty())
            continue; // an END that opens a frame
        QByteArray decoded;
        decoded.reserve(raw.size());
        bool valid = true;
        for (int i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != Esc) {
                decoded.append(raw.at(i));
                continue;
            }
            const char next = i + 1 < raw.size() ? raw.at(i + 1) : 0;
            if (next == EscEnd)
                decoded.append(End);
            else if (next == EscEsc)
                decoded.append(Esc);
            else
                valid = false;
            ++i;
        }
        // A damaged frame is dropped; the request it answered times out.
        if (!valid)
            continue;
        *frame = decoded;
        return true;
    }
}

void SlipReader::clear()
{
    m_buffer.clear();
}

quint32 crc32(const char *data, qsizetype size, quint32 crc)
{
    // zlib takes at most 4 GB a call; an image is far smaller, but stay correct.
    while (size > 0) {
        const uInt chunk = uInt(qMin<qsizetype>(size, 1 << 30));
        crc = quint32(::crc32(crc, reinterpret_cast<const Bytef *>(data), chunk));
        data += chunk;
        size -= chunk;
    }
    return crc;
}

void putU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

quint16 getU16(const QByteArray &in, int offset)
{
    return quint16(quint8(in.at(offset)) | quint8(in.at(offset + 1)) << 8);
}

quint32 getU32(const QByteArray &in, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(in.at(offset + i));
    return value;
}

QString refusalText(quint8 result, quint8 extendedError)
{
    if (result == ResultExtendedError) {
        QString words;
        switch (extendedError) {
        case 0x00:
            words = Words::tr("it gave no further reason");
            break;
        case 0x01:
            words = Words::tr("it gave an error code that is not valid");
            break;
        case 0x02:
            words = Words::tr("the init command has the wrong format");
            break;
        case 0x03:
            words = Words::tr("the init command is of an unknown kind");
            break;
        case 0x04:
            words = Words::tr("the init command is not valid");
            break;
        case 0x05:
            words = Words::tr("the firmware version is too low");
            break;
        case 0x06:
            words = Words::tr("the hardware version does not match");
            break;
        case 0x07:
            words = Words::tr("the SoftDevice version does not match");
            break;
        case 0x08:
            words = Words::tr("the signature is missing");
            break;
        case 0x09:
            words = Words::tr("the hash type is not supported");
            break;
        case 0x0A:
            words = Words::tr("the firmware's hash does not match");
            break;
        case 0x0B:
            words = Words::tr("the signature type is not supported");
            break;
        case 0x0C:
            words = Words::tr("the signature is wrong");
            break;
        case 0x0D:
            words = Words::tr("there is not enough space for the firmware");
            break;
        default:
            words = Words::tr("unknown extended error");
            break;
        }
        return Words::tr("%1 (extended error %2)").arg(words, hex2(extendedError));
    }
    QString words;
    switch (result) {
    case ResultInvalid:
        words = Words::tr("the request was not valid");
        break;
    case ResultOpcodeNotSupported:
        words = Words::tr("it does not support the request");
        break;
    case ResultInvalidParameter:
        words = Words::tr("a parameter is missing or not valid");
        break;
    case ResultInsufficientResources:
        words = Words::tr("it has not enough memory for the object");
        break;
    case ResultInvalidObject:
        words = Words::tr("the object is not valid");
        break;
    case ResultUnsupportedType:
        words = Words::tr("the object type is not supported");
        break;
    case ResultOperationNotPermitted:
        words = Words::tr("the request is not permitted in its state");
        break;
    case ResultOperationFailed:
        words = Words::tr("the operation failed");
        break;
    default:
        words = Words::tr("unknown result");
        break;
    }
    return Words::tr("%1 (result code %2)").arg(words, hex2(result));
}

} // namespace SerialDfu
