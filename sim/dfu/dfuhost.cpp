/*
 * Carries DFU images to a bootloader as SLIP-framed requests over the send and receive functions
 * it is given. Each image goes through one sequence: receipt interval, MTU, then the init packet
 * as a command object and the firmware as data objects, where an object is created, streamed,
 * checked by offset and CRC, and executed. Frames decoded but not yet read wait in m_pending, so
 * responses are consumed in order of arrival. Any step that fails records its cause through fail()
 * and returns false, which ends the transfer.
 */
#include "dfuhost.h"

#include "dfuprotocol.h"

#include <QElapsedTimer>

using namespace DfuProtocol;

namespace {

QByteArray selectRequest(quint8 type)
{
    QByteArray out(1, char(Select));
    out.append(char(type));
    return out;
}

} // namespace

DfuHost::DfuHost(SendFunction send, ReceiveFunction receive)
    : m_send(std::move(send))
    , m_receive(std::move(receive))
{}

// The worst case is a Write whose opcode and data are all escaped to two bytes each, plus END. For
// an MTU of 131: 131 / 2 - 2 = 63, rounded down to 60, and 2 * 61 + 1 = 123 bytes still fit. A
// tiny MTU gives a negative size, which qMax turns into 0 for sendImage to refuse.
int DfuHost::writeDataSize(int mtu)
{
    const int size = mtu / 2 - 2;
    return qMax(0, size - size % 4);
}

// Returns false so that a caller can record the error and leave in one statement.
bool DfuHost::fail(Error error, const QString &message)
{
    m_error = error;
    m_errorString = message;
    return false;
}

void DfuHost::progress(const QString &line)
{
    if (m_progress)
        m_progress(line);
}

bool DfuHost::sendRequest(const QByteArray &request)
{
    QString error;
    if (!m_send(Slip::encode(request), &error))
        return fail(Error::Transport,
                    QStringLiteral("failed to send %1 request: %2")
                        .arg(QLatin1String(opcodeName(quint8(request.at(0)))), error));
    return true;
}

// Takes the oldest pending frame, reading from the link until there is one, and checks it from the
// outside in: shape, result code, opcode, payload length. payload is written only on success.
bool DfuHost::readResponse(quint8 opcode, QByteArray *payload, int expectedPayloadSize)
{
    const QLatin1String name(opcodeName(opcode));
    QElapsedTimer timer;
    timer.start();
    // One read may complete several frames or none. Extra frames stay queued for later calls, and
    // an incomplete one makes the loop read on. The timer covers the whole wait, not each read:
    // with a timeout of 5000 ms and 4800 ms gone, the next read gets 200 ms.
    while (m_pending.isEmpty()) {
        const int remaining = m_responseTimeout - int(timer.elapsed());
        if (remaining <= 0)
            return fail(Error::Timeout, QStringLiteral("no response to %1 request within %2 ms")
                                            .arg(name)
                                            .arg(m_responseTimeout));
        QString error;
        const QByteArray bytes = m_receive(remaining, &error);
        if (!error.isEmpty())
            return fail(
                Error::Transport,
                QStringLiteral("failed to read response to %1 request: %2").arg(name, error));
        if (bytes.isEmpty())
            return fail(Error::Timeout, QStringLiteral("no response to %1 request within %2 ms")
                                            .arg(name)
                                            .arg(m_responseTimeout));
        m_pending += m_decoder.feed(bytes);
    }
    const QByteArray response = m_pending.takeFirst();
    // The shortest response is the Response marker, the opcode it answers and the result code.
    if (response.size() < 3 || quint8(response.at(0)) != Response)
        return fail(Error::BadResponse, QStringLiteral("malformed response to %1 request: %2")
                                            .arg(name, QString::fromLatin1(response.toHex(' '))));
    const quint8 answered = quint8(response.at(1));
    const quint8 result = quint8(response.at(2));
    // The result is tested before the opcode because a Write's own reply is not awaited. If the
    // bootloader refuses one, the refusal turns up while another answer is expected, and it is
    // then reported under the opcode that failed, not as a mismatch.
    if (result != Success) {
        m_resultCode = result;
        m_extendedErrorCode = result == ExtendedError && response.size() > 3
                                  ? quint8(response.at(3))
                                  : quint8(ExtNoError);
        QString message =
            QStringLiteral("%1 request failed: %2 (0x%3)")
                .arg(QLatin1String(opcodeName(answered)), QLatin1String(resultCodeName(result)))
                .arg(result, 2, 16, QLatin1Char('0'));
        if (result == ExtendedError)
            message += QStringLiteral(", extended error 0x%1")
                           .arg(m_extendedErrorCode, 2, 16, QLatin1Char('0'));
        return fail(Error::Rejected, message);
    }
    if (answered != opcode)
        return fail(Error::BadResponse, QStringLiteral("expected a response to %1, got one to %2")
                                            .arg(name, QLatin1String(opcodeName(answered))));
    // Only a minimum: a longer payload passes. Callers read fixed offsets from the payload without
    // checking again, so the size they ask for must cover those reads.
    if (response.size() - 3 < expectedPayloadSize)
        return fail(Error::BadResponse, QStringLiteral("response to %1 request too short: %2")
                                            .arg(name, QString::fromLatin1(response.toHex(' '))));
    if (payload)
        *payload = response.mid(3);
    return true;
}

bool DfuHost::request(const QByteArray &request, QByteArray *payload, int expectedPayloadSize)
{
    return sendRequest(request) &&
           readResponse(quint8(request.at(0)), payload, expectedPayloadSize);
}

// Expects at least 8 bytes: the offset, then the CRC. The offset is compared first because a CRC
// over a different number of bytes says nothing useful about the data.
bool DfuHost::checkCrc(const QByteArray &payload, quint32 offset, quint32 crc)
{
    const quint32 theirOffset = readU32(payload, 0);
    const quint32 theirCrc = readU32(payload, 4);
    if (theirOffset != offset)
        return fail(Error::CrcMismatch,
                    QStringLiteral("bootloader reports offset %1, %2 bytes were sent")
                        .arg(theirOffset)
                        .arg(offset));
    if (theirCrc != crc)
        return fail(Error::CrcMismatch, QStringLiteral("CRC mismatch at offset %1: bootloader "
                                                       "reports 0x%2, expected 0x%3")
                                            .arg(offset)
                                            .arg(theirCrc, 8, 16, QLatin1Char('0'))
                                            .arg(crc, 8, 16, QLatin1Char('0')));
    return true;
}

// offset and crc are what has been sent before this data; both move on with each chunk so that a
// receipt can be checked midway.
bool DfuHost::streamData(const QByteArray &data, quint32 offset, quint32 crc)
{
    int writes = 0;
    for (int i = 0; i < data.size(); i += m_chunkSize) {
        const QByteArray chunk = data.mid(i, m_chunkSize);
        QByteArray write(1, char(Write));
        write.append(chunk);
        if (!sendRequest(write))
            return false;
        offset += quint32(chunk.size());
        crc = crc32(chunk, crc);
        // A receipt arrives as a CalculateCrc response that was not requested, so it must be read
        // here or it would be taken for the answer to the next request. With m_prn at 2 and five
        // chunks, receipts are read after the second and fourth. The count starts again with each
        // object.
        if (m_prn != 0 && ++writes % m_prn == 0) {
            QByteArray payload;
            if (!readResponse(CalculateCrc, &payload, 8) || !checkCrc(payload, offset, crc))
                return false;
        }
    }
    return true;
}

// startOffset and startCrc cover the objects of this type already sent, since the bootloader's
// totals run on across objects. Execute must follow the CRC check, so that data which did not
// arrive intact is not executed. *crc is set only when all steps succeed.
bool DfuHost::sendObject(quint8 type, const QByteArray &data, quint32 startOffset, quint32 startCrc,
                         quint32 *crc)
{
    QByteArray create(1, char(Create));
    create.append(char(type));
    appendU32(create, quint32(data.size()));
    if (!request(create) || !streamData(data, startOffset, startCrc))
        return false;

    const quint32 endOffset = startOffset + quint32(data.size());
    const quint32 endCrc = crc32(data, startCrc);
    QByteArray payload;
    if (!request(QByteArray(1, char(CalculateCrc)), &payload, 8) ||
        !checkCrc(payload, endOffset, endCrc))
        return false;
    if (!request(QByteArray(1, char(Execute))))
        return false;
    *crc = endCrc;
    return true;
}

bool DfuHost::sendImage(const QByteArray &initPacket, const QByteArray &firmware)
{
    // The same DfuHost sends several images in turn, so leftovers are dropped: a stale frame in
    // m_pending would be read as the answer to the first request below.
    m_error = Error::None;
    m_errorString.clear();
    m_resultCode = 0;
    m_extendedErrorCode = 0;
    m_pending.clear();
    m_decoder.reset();

    QByteArray prn(1, char(SetPrn));
    appendU16(prn, m_prn);
    QByteArray payload;
    if (!request(prn) || !request(QByteArray(1, char(GetMtu)), &payload, 2))
        return false;
    // As Nordic's host: the MTU halved for SLIP's escapes, less END and the Write opcode, in
    // whole words (flash takes words).
    const int mtu = int(readU16(payload, 0));
    m_chunkSize = writeDataSize(mtu);
    if (m_chunkSize <= 0)
        return fail(
            Error::BadResponse,
            QStringLiteral("bootloader's MTU of %1 bytes leaves no room for data").arg(mtu));

    progress(QStringLiteral("Sending init packet (%1 bytes)...").arg(initPacket.size()));
    // Only the first word of the 12 bytes is used, the largest object size. The transfer starts at
    // offset 0 whatever the rest says.
    if (!request(selectRequest(CommandObject), &payload, 12))
        return false;
    const quint32 maxCommandSize = readU32(payload, 0);
    if (initPacket.isEmpty() || quint32(initPacket.size()) > maxCommandSize)
        return fail(Error::BadImage, QStringLiteral("init packet of %1 bytes does not fit the "
                                                    "bootloader's command object of %2 bytes")
                                         .arg(initPacket.size())
                                         .arg(maxCommandSize));
    quint32 crc = 0;
    if (!sendObject(CommandObject, initPacket, 0, 0, &crc))
        return false;

    if (!request(selectRequest(DataObject), &payload, 12))
        return false;
    // Capped before the conversion to int, as a value above the int range could become negative.
    // Zero is refused below because the loop would then not advance.
    const int maxObjectSize = int(qMin(readU32(payload, 0), quint32(1024 * 1024)));
    if (maxObjectSize <= 0)
        return fail(Error::BadResponse, QStringLiteral("bootloader offers no room for data"));

    // Data objects have their own running CRC, apart from the init packet's.
    crc = 0;
    // With room for 4096 bytes, a firmware of 10000 goes out as objects of 4096, 4096 and 1808
    // bytes, starting at 0, 4096 and 8192.
    for (int offset = 0; offset < firmware.size(); offset += maxObjectSize) {
        const QByteArray object = firmware.mid(offset, maxObjectSize);
        if (!sendObject(DataObject, object, quint32(offset), crc, &crc))
            return false;
        const int done = offset + object.size();
        progress(QStringLiteral("Sending firmware: %1/%2 bytes (%3%)")
                     .arg(done)
                     .arg(firmware.size())
                     .arg(done * 100 / firmware.size()));
    }
    return true;
}

// The link must be open for the first image. A reconnect function is needed only when there is a
// second one, and nothing reconnects after the last. The first failure stops the package, leaving
// later images unsent.
bool DfuHost::program(const DfuPackage &package)
{
    for (int i = 0; i < package.images.size(); ++i) {
        const DfuPackageImage &image = package.images.at(i);
        // The chip reset after taking the image before: its bootloader comes back anew.
        if (i > 0) {
            QString error;
            if (!m_reconnect)
                return fail(Error::Transport,
                            QStringLiteral("the bootloader reset and cannot be reached again"));
            if (!m_reconnect(&error))
                return fail(Error::Transport, error);
        }
        progress(QStringLiteral("Programming %1 image \"%2\" (%3 bytes)")
                     .arg(dfuImageTypeName(image.type), image.binFile)
                     .arg(image.firmware.size()));
        if (!sendImage(image.initPacket, image.firmware))
            return false;
    }
    return true;
}
