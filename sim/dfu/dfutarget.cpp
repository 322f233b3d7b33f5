/*
 * Emulates the bootloader end of a DFU transfer as a state machine. Bytes enter through feed() or
 * feedTimed(), are cut into frames at each END, decoded, and dispatched by opcode in
 * handleDecoded(); handleRequest() joins at that last step. A transfer creates, writes and
 * executes a command object, which yields m_init, and then does the same for data objects that
 * build up m_firmware. The Execute that completes the image checks it against m_init, records it
 * and silences the target until reset(). m_currentType, set by Select or Create, decides which
 * object the other requests mean.
 */
#include "dfutarget.h"

#include "dfuprotocol.h"

#include <QLoggingCategory>

#include <chrono>

using namespace DfuProtocol;

namespace {

Q_LOGGING_CATEGORY(lcDfuTarget, "orvik.sim.dfutarget")

qint64 steadyNowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool DfuAcceptedImage::operator==(const DfuAcceptedImage &other) const
{
    return type == other.type && version == other.version && buildName == other.buildName &&
           size == other.size && crc == other.crc;
}

QDebug operator<<(QDebug debug, const DfuAcceptedImage &image)
{
    // Restores the caller's spacing and number base on return, so hex does not leak into later
    // output.
    QDebugStateSaver saver(debug);
    debug.nospace() << "DfuAcceptedImage(" << dfuImageTypeName(image.type) << ", " << image.version
                    << ", " << image.buildName << ", " << image.size << ", 0x" << Qt::hex
                    << image.crc << ")";
    return debug;
}

DfuTarget::DfuTarget()
    : m_clock(steadyNowUs)
{}

// Clears connection and transfer state only. Injected faults, the MTU, handlers, counters and
// accepted images survive, so a test can inspect or reuse them after a reset.
void DfuTarget::reset()
{
    m_decoder.reset();
    m_rawFrame.clear();
    m_prn = 0;
    m_dropped = false;
    m_resetPending = false;
    m_busyUntilUs = 0;
    resetTransfer();
}

void DfuTarget::setClock(Clock nowUs)
{
    // An empty function selects the default, since nowUs() calls m_clock without checking it.
    m_clock = nowUs ? std::move(nowUs) : Clock(steadyNowUs);
}

// Work queues behind work still running. With an idle flash, an erase of 85000 us requested at
// 1000 ends at 86000; a 41 us write requested at 50000 then ends at 86041. The total in
// m_flashBusyUs grows even with timing off.
void DfuTarget::flashWork(qint64 us)
{
    m_flashBusyUs += us;
    if (m_flashTiming)
        m_busyUntilUs = qMax(m_busyUntilUs, m_requestUs) + us;
}

// Only counts and warns; the data is kept. Six bytes in the middle of an object are counted, six
// bytes that complete it are not.
void DfuTarget::noteAlignment(int dataSize, bool endsObject)
{
    // Nordic's host writes whole words but for an object's last write: flash takes words.
    if (dataSize % 4 == 0 || endsObject)
        return;
    ++m_unalignedWrites;
    qCWarning(lcDfuTarget).noquote()
        << QStringLiteral("DfuTarget: a write of %1 bytes inside an object, not a multiple of 4")
               .arg(dataSize);
}

// Drops a half-received frame so that it cannot merge with the first bytes of the new connection,
// and disarms any pending drop. Objects, offsets and the notification interval stay, so a host can
// resume.
void DfuTarget::linkRestored()
{
    m_decoder.reset();
    m_rawFrame.clear();
    m_dropped = false;
    m_dropPercent = 0;
    m_dropHandler = nullptr;
}

// The period runs on real time through QElapsedTimer, not on a clock injected with setClock().
void DfuTarget::setSilentFor(int ms)
{
    m_silentMs = ms;
    m_silence.start();
}

// A percentage of 0 disarms the drop, as onWrite() acts only on values above 0.
void DfuTarget::setDropAtPercent(int percent, DropHandler handler)
{
    m_dropPercent = qBound(0, percent, 100);
    m_dropHandler = std::move(handler);
}

void DfuTarget::resetTransfer()
{
    m_writesSinceNotification = 0;
    // 0 matches neither object type, so Write, CalculateCrc and Execute are refused until a Select
    // or Create.
    m_currentType = 0;
    m_command.clear();
    m_commandSize = 0;
    m_commandCreated = false;
    m_initValid = false;
    m_init = DfuInitPacket();
    m_firmware.clear();
    m_objectStart = 0;
    m_objectSize = 0;
    m_objectCreated = false;
}

QByteArray DfuTarget::feed(const QByteArray &bytes)
{
    QByteArray out;
    for (const Answer &answer : feedTimed(bytes))
        out.append(answer.bytes);
    return out;
}

QVector<DfuTarget::Answer> DfuTarget::feedTimed(const QByteArray &bytes)
{
    QVector<Answer> out;
    // Taken once per call: all frames in these bytes share one arrival time.
    m_requestUs = m_flashTiming ? nowUs() : 0;
    for (const char ch : bytes) {
        // The chip is resetting: what follows the final Execute reaches nobody.
        if (m_resetPending)
            break;
        // The buffer persists between calls, so a frame may arrive in pieces of any size.
        m_rawFrame.append(ch);
        if (ch != Slip::End)
            continue;
        const QByteArray reply = handleFrame(m_rawFrame);
        m_rawFrame.clear();
        // With no flash work outstanding the answer is due at the arrival time. With timing off
        // the due time is 0.
        if (!reply.isEmpty())
            out.append(Answer{reply, m_flashTiming ? qMax(m_busyUntilUs, m_requestUs) : 0});
    }
    return out;
}

QByteArray DfuTarget::handleFrame(const QByteArray &raw)
{
    QByteArray out;
    const QVector<QByteArray> requests = m_decoder.feed(raw);
    if (requests.isEmpty())
        return out; // a bare END between frames
    m_largestFrame = qMax(m_largestFrame, raw.size());
    for (const QByteArray &request : requests) {
        m_largestRequest = qMax(m_largestRequest, request.size());
        // With an MTU of 131 the limit is 65 bytes, so a Write carries at most 64 bytes of data. A
        // dropped request is never dispatched, so neither the transfer nor the notification count
        // moves.
        if (request.size() > receiveBufferSize()) {
            // The SDK's SLIP decoder runs out of buffer and discards the frame: no answer.
            ++m_droppedFrames;
            qCWarning(lcDfuTarget).noquote()
                << QStringLiteral("DfuTarget: dropped a %1 request of %2 bytes: the receive "
                                  "buffer holds %3 (MTU %4)")
                       .arg(QLatin1String(opcodeName(quint8(request.at(0)))))
                       .arg(request.size())
                       .arg(receiveBufferSize())
                       .arg(m_mtu);
            continue;
        }
        const QByteArray response = handleDecoded(request);
        if (!response.isEmpty())
            out.append(Slip::encode(response));
    }
    return out;
}

QByteArray DfuTarget::respond(quint8 opcode, quint8 result, const QByteArray &payload) const
{
    QByteArray out;
    out.append(char(Response));
    out.append(char(opcode));
    out.append(char(result));
    // Errors carry no payload, whatever the caller passes.
    if (result == Success)
        out.append(payload);
    return out;
}

QByteArray DfuTarget::extendedError(quint8 opcode, quint8 code) const
{
    QByteArray out = respond(opcode, ExtendedError);
    // The result is not Success, so respond() returned three bytes and this code becomes the
    // fourth.
    out.append(char(code));
    return out;
}

QByteArray DfuTarget::crcPayload(quint32 offset, quint32 crc)
{
    QByteArray payload;
    appendU32(payload, offset);
    // The fault spoils only the reported value; the stored data and the final image check are
    // unaffected.
    appendU32(payload, m_fault == Fault::CorruptCrc ? ~crc : crc);
    return payload;
}

QByteArray DfuTarget::handleRequest(const QByteArray &request)
{
    // feedTimed() is bypassed on this path, so the arrival time for flashWork() has to be set
    // here.
    m_requestUs = m_flashTiming ? nowUs() : 0;
    return handleDecoded(request);
}

QByteArray DfuTarget::handleDecoded(const QByteArray &request)
{
    // The empty check also protects the read of the opcode below.
    if (m_resetPending || m_fault == Fault::NoAnswer || m_dropped || request.isEmpty())
        return {};
    if (m_silentMs > 0) {
        // The first request after the period ends the silence and is answered normally.
        if (!m_silence.hasExpired(m_silentMs))
            return {};
        m_silentMs = 0;
    }
    const quint8 opcode = quint8(request.at(0));
    // Each handler reads at fixed offsets, so the exact payload size is checked before the call.
    // Create, for instance, needs 5 bytes: one for the type and four for the size.
    const int payloadSize = request.size() - 1;
    switch (opcode) {
    case ProtocolVersion:
        return respond(opcode, Success, QByteArray(1, char(protocolVersion)));
    case Create:
        if (payloadSize != 5)
            return respond(opcode, InvalidParameter);
        return onCreate(request);
    case SetPrn:
        if (payloadSize != 2)
            return respond(opcode, InvalidParameter);
        // An interval of 0 turns receipt notifications off. The count restarts so that the new
        // interval begins with the next Write.
        m_prn = readU16(request, 1);
        m_writesSinceNotification = 0;
        return respond(opcode, Success);
    case CalculateCrc:
        if (payloadSize != 0)
            return respond(opcode, InvalidParameter);
        return onCalculateCrc();
    case Execute: {
        if (payloadSize != 0)
            return respond(opcode, InvalidParameter);
        // The flag is still set from an earlier image until cleared here; onExecute() sets it when
        // it accepts one.
        m_justAccepted = false;
        const QByteArray response = onExecute();
        if (m_justAccepted) {
            // Set after onExecute() has returned, so the accepted handler still sees
            // resetPending() as false while the reset handler sees it as true.
            m_resetPending = true;
            if (m_resetHandler)
                m_resetHandler(m_lastAccepted);
        }
        return response;
    }
    case Select:
        if (payloadSize != 1)
            return respond(opcode, InvalidParameter);
        return onSelect(request);
    case GetMtu: {
        QByteArray payload;
        appendU16(payload, m_mtu);
        return respond(opcode, Success, payload);
    }
    case Write:
        return onWrite(request);
    case Ping:
        if (m_pingUnsupported)
            return respond(opcode, OpcodeNotSupported);
        if (payloadSize != 1)
            return respond(opcode, InvalidParameter);
        return respond(opcode, Success, request.mid(1, 1));
    default:
        return respond(opcode, OpcodeNotSupported);
    }
}

// Reports the maximum object size, the bytes held and their CRC, which is what a host needs to
// resume. Stored data is left alone, and an unknown type does not change the current selection.
QByteArray DfuTarget::onSelect(const QByteArray &request)
{
    const quint8 type = quint8(request.at(1));
    QByteArray payload;
    if (type == CommandObject) {
        appendU32(payload, maxCommandObjectSize);
        payload.append(crcPayload(quint32(m_command.size()), crc32(m_command)));
    } else if (type == DataObject) {
        appendU32(payload, maxDataObjectSize);
        // Covers all firmware received so far, including bytes of an object not yet executed.
        payload.append(crcPayload(quint32(m_firmware.size()), crc32(m_firmware)));
    } else {
        return respond(Select, UnsupportedType);
    }
    m_currentType = type;
    return respond(Select, Success, payload);
}

QByteArray DfuTarget::onCreate(const QByteArray &request)
{
    const quint8 type = quint8(request.at(1));
    const quint32 size = readU32(request, 2);
    if (type == CommandObject) {
        if (size == 0)
            return respond(Create, InvalidParameter);
        if (size > maxCommandObjectSize)
            return respond(Create, InsufficientResources);
        // A new init command starts the whole transfer afresh.
        m_command.clear();
        m_commandSize = size;
        m_commandCreated = true;
        // From here data objects are refused until the new init packet has been executed.
        m_initValid = false;
        m_firmware.clear();
        m_objectStart = 0;
        m_objectSize = 0;
        m_objectCreated = false;
    } else if (type == DataObject) {
        if (!m_initValid)
            return respond(Create, OperationNotPermitted);
        if (size == 0)
            return respond(Create, InvalidParameter);
        if (size > maxDataObjectSize)
            return respond(Create, InsufficientResources);
        // Anything received past the last executed object is dropped.
        m_firmware.truncate(int(m_objectStart));
        // Objects may not run past the announced size: with 10000 bytes announced and 8192
        // executed, at most 1808 fit.
        if (m_objectStart + size > m_init.imageSize)
            return respond(Create, InsufficientResources);
        m_objectSize = size;
        m_objectCreated = true;
        const quint32 firstPage = m_objectStart / flashPageSize;
        // The last byte, not the end offset, picks the page: start 4096 and size 4096 give page 1
        // for both, hence one erase. Size is nonzero here, so the subtraction cannot wrap.
        const quint32 lastPage = (m_objectStart + size - 1) / flashPageSize;
        flashWork(qint64(lastPage - firstPage + 1) * m_pageEraseUs);
    } else {
        return respond(Create, UnsupportedType);
    }
    m_currentType = type;
    m_writesSinceNotification = 0;
    return respond(Create, Success);
}

QByteArray DfuTarget::onWrite(const QByteArray &request)
{
    const QByteArray data = request.mid(1);
    // A successful write is silent unless a receipt notification is due; a failed one is
    // answered at once so that the host sees it with its next read.
    if (m_currentType == CommandObject) {
        if (!m_commandCreated)
            return respond(Write, OperationNotPermitted);
        // A write that would overflow the object is refused whole, and the object stays open with
        // what it had.
        if (quint32(m_command.size() + data.size()) > m_commandSize)
            return respond(Write, InvalidObject);
        m_command.append(data);
        noteAlignment(data.size(), quint32(m_command.size()) == m_commandSize);
    } else if (m_currentType == DataObject) {
        if (!m_objectCreated)
            return respond(Write, OperationNotPermitted);
        if (quint32(m_firmware.size() + data.size()) > m_objectStart + m_objectSize)
            return respond(Write, InvalidObject);
        m_firmware.append(data);
        m_dataBytesWritten += data.size();
        noteAlignment(data.size(), quint32(m_firmware.size()) == m_objectStart + m_objectSize);
        // Part words cost a full one: 10 bytes count as 3 words, or 123 us at the default speed.
        flashWork(qint64((data.size() + 3) / 4) * m_wordWriteUs);
        if (m_dropPercent > 0 && m_init.imageSize > 0 &&
            qint64(m_firmware.size()) * 100 >= qint64(m_init.imageSize) * m_dropPercent) {
            // The data that triggered the drop is already stored, so it is still there after
            // linkRestored(). The percentage is cleared before the handler runs, which keeps it to
            // one call and lets the handler arm a new drop.
            m_dropped = true;
            m_dropPercent = 0;
            if (m_dropHandler)
                m_dropHandler();
            return {};
        }
    } else {
        return respond(Write, OperationNotPermitted);
    }
    // With an interval of 3 every third successful write is answered, in the form of a
    // CalculateCrc response. An interval of 0 skips the counting altogether.
    if (m_prn != 0 && ++m_writesSinceNotification >= m_prn) {
        m_writesSinceNotification = 0;
        return onCalculateCrc();
    }
    return {};
}

QByteArray DfuTarget::onCalculateCrc()
{
    if (m_currentType == CommandObject)
        return respond(CalculateCrc, Success,
                       crcPayload(quint32(m_command.size()), crc32(m_command)));
    if (m_currentType == DataObject) {
        quint32 crc = crc32(m_firmware);
        // Spent by whichever data object CRC answer comes first, requested or sent as a receipt
        // notification. Select answers and command object CRCs leave it armed.
        if (m_corruptCrcs > 0) {
            --m_corruptCrcs;
            crc ^= 0x00800000;
        }
        return respond(CalculateCrc, Success, crcPayload(quint32(m_firmware.size()), crc));
    }
    return respond(CalculateCrc, OperationNotPermitted);
}

QByteArray DfuTarget::onExecute()
{
    if (m_currentType == CommandObject) {
        // The init packet in force, executed again by a host that resumes: progress is kept.
        if (!m_commandCreated && m_initValid && !m_command.isEmpty())
            return respond(Execute, Success);
        // The object must be filled to exactly the size given at Create.
        if (!m_commandCreated || quint32(m_command.size()) != m_commandSize)
            return respond(Execute, OperationNotPermitted);
        DfuInitPacket init;
        if (!DfuInitPacket::parse(m_command, &init))
            return extendedError(Execute, ExtInitCommandInvalid);
        // The injected refusals follow parsing, so a malformed packet is still reported as an
        // invalid init command.
        if (m_fault == Fault::RejectInit)
            return extendedError(Execute, ExtFwVersionFailure);
        if (m_initRefusal != 0)
            return extendedError(Execute, m_initRefusal);
        // Create refuses empty data objects and any past the announced size, so an image of zero
        // bytes could never be completed.
        if (init.imageSize == 0)
            return extendedError(Execute, ExtInitCommandInvalid);
        // The limit itself is allowed: with the default, 458752 bytes pass and one more is
        // refused.
        if (init.imageSize > m_maxImageSize)
            return extendedError(Execute, ExtInsufficientSpace);
        // m_init changes only after all checks have passed. Clearing m_commandCreated closes the
        // object to further writes and lets a repeated Execute take the shortcut at the top.
        m_init = init;
        m_initValid = true;
        m_commandCreated = false;
        return respond(Execute, Success);
    }
    if (m_currentType == DataObject) {
        if (!m_objectCreated || quint32(m_firmware.size()) != m_objectStart + m_objectSize)
            return respond(Execute, OperationNotPermitted);
        // Executed bytes are now fixed: a later Create of a data object truncates back to this
        // offset, never below it.
        m_objectStart += m_objectSize;
        m_objectSize = 0;
        m_objectCreated = false;
        // Objects before the last one succeed on size alone; content is checked once the image is
        // complete.
        if (m_objectStart < m_init.imageSize)
            return respond(Execute, Success);

        const quint32 crc = crc32(m_firmware);
        const bool hashMatches =
            m_init.imageHash.isEmpty() || DfuInitPacket::sha256(m_firmware) == m_init.imageHash;
        if (crc != m_init.imageCrc || quint32(m_firmware.size()) != m_init.imageSize ||
            !hashMatches) {
            // The image is discarded; the host has to start over with the init packet.
            m_initValid = false;
            m_firmware.clear();
            m_objectStart = 0;
            return extendedError(Execute, ExtHashFailed);
        }
        // Everything needed is copied before resetTransfer(), which clears both m_init and
        // m_firmware.
        DfuAcceptedImage image;
        image.type = m_init.type;
        image.version = m_init.version();
        image.buildName = m_init.buildName;
        image.size = quint32(m_firmware.size());
        image.crc = crc;
        // The two lists grow together, so an index refers to the same image in both.
        m_accepted.append(image);
        m_acceptedFirmware.append(m_firmware);
        m_lastAccepted = image;
        m_justAccepted = true;
        // Runs before the handler, which therefore finds the transfer state already cleared and
        // gets its details from the copied image.
        resetTransfer();
        if (m_acceptedHandler)
            m_acceptedHandler(image);
        return respond(Execute, Success);
    }
    return respond(Execute, OperationNotPermitted);
}
