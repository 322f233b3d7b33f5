/*
 * Turns each DFU operation into a request packet and its answer into a decoded callback. request()
 * records what answer is due through expect(), then sends; onFrame() checks an incoming frame
 * against that record and hands the payload to the stored handler. There is one such record, so a
 * new request replaces the one before it, and callers chain their steps from inside the callbacks.
 * A refusal, a wrong answer, a timeout or a lost port ends in fail(), which clears the record and
 * emits failed().
 */
#include "dfurequests.h"

#include "dfuport.h"

using namespace SerialDfu;

namespace {

QByteArray packet(quint8 opcode)
{
    return QByteArray(1, char(opcode));
}

QString hex2(quint8 value)
{
    // Only the digits are upper-cased, not the prefix: 10 gives 0x0A.
    return QStringLiteral("0x") +
           QString::number(value, 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

} // namespace

DfuRequests::DfuRequests(DfuPort *port, QObject *parent)
    : QObject(parent)
    , m_port(port)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DfuRequests::onTimeout);
    connect(m_port, &DfuPort::frameReceived, this, &DfuRequests::onFrame);
    connect(m_port, &DfuPort::lost, this, &DfuRequests::onLost);
}

void DfuRequests::setPrn(quint16 writes, Done done)
{
    QByteArray out = packet(OpSetPrn);
    putU16(out, writes);
    request(out, 0, [done = std::move(done)](const QByteArray &) { done(); });
}

void DfuRequests::getMtu(std::function<void(quint16)> done)
{
    // The 2 is the least payload size; onFrame() enforces it, so the decoder can read without a
    // check of its own.
    request(packet(OpGetMtu), 2,
            [done = std::move(done)](const QByteArray &payload) { done(getU16(payload, 0)); });
}

void DfuRequests::select(quint8 type, std::function<void(Selected)> done)
{
    QByteArray out = packet(OpSelect);
    out.append(char(type));
    // Three 32-bit values make up the 12 bytes asked for.
    request(out, 12, [done = std::move(done)](const QByteArray &payload) {
        Selected selected;
        selected.maxSize = getU32(payload, 0);
        selected.offset = getU32(payload, 4);
        selected.crc = getU32(payload, 8);
        done(selected);
    });
}

void DfuRequests::create(quint8 type, quint32 size, Done done)
{
    QByteArray out = packet(OpCreate);
    out.append(char(type));
    putU32(out, size);
    request(out, 0, [done = std::move(done)](const QByteArray &) { done(); });
}

void DfuRequests::calculateCrc(std::function<void(Checksum)> done)
{
    request(packet(OpCalculateCrc), 8, [done = std::move(done)](const QByteArray &payload) {
        done(Checksum{getU32(payload, 0), getU32(payload, 4)});
    });
}

void DfuRequests::execute(Done done, bool allowNotPermitted)
{
    request(
        packet(OpExecute), 0, [done = std::move(done)](const QByteArray &) { done(); },
        allowNotPermitted);
}

void DfuRequests::write(const char *data, int size)
{
    QByteArray out = packet(OpWrite);
    out.append(data, size);
    // Kept although no answer is due: when awaitReceipt() follows, a port that echoes sends back
    // this very packet, and onFrame() knows it by this copy.
    m_lastRequest = out;
    m_port->send(out);
}

void DfuRequests::awaitReceipt(std::function<void(Checksum)> done)
{
    // Nothing is sent, only the expectation is set. It has to be in place before the notification
    // is handled, because onFrame() drops answers while nothing is waiting.
    expect(
        OpCalculateCrc, 8,
        [done = std::move(done)](const QByteArray &payload) {
            done(Checksum{getU32(payload, 0), getU32(payload, 4)});
        },
        false);
}

void DfuRequests::cancel()
{
    m_waiting = false;
    m_handler = nullptr;
    m_timer.stop();
}

void DfuRequests::request(const QByteArray &packet, int answerSize, Handler handler,
                          bool allowNotPermitted)
{
    m_lastRequest = packet;
    // Set up before sending, so that a failure raised during the send cancels this request instead
    // of being overwritten by it.
    expect(quint8(packet.at(0)), answerSize, std::move(handler), allowNotPermitted);
    m_port->send(packet);
}

void DfuRequests::expect(quint8 opcode, int answerSize, Handler handler, bool allowNotPermitted)
{
    m_opcode = opcode;
    m_answerSize = answerSize;
    m_allowNotPermitted = allowNotPermitted;
    m_handler = std::move(handler);
    m_waiting = true;
    m_timer.start(m_timeoutMs);
}

void DfuRequests::onFrame(const QByteArray &frame)
{
    // A response is the response marker, the opcode it answers and a result, then the payload. The
    // fourth byte is an extended error only when the result is a failure; otherwise it is the
    // payload's first byte.
    const bool response = frame.size() >= 3 && quint8(frame.at(0)) == OpResponse;
    const quint8 opcode = response ? quint8(frame.at(1)) : 0;
    const quint8 result = response ? quint8(frame.at(2)) : 0;
    const quint8 extended = frame.size() > 3 ? quint8(frame.at(3)) : 0;
    // Answers to the Pings sent while the port was waiting may still come in.
    if (response && opcode == OpPing)
        return;
    // Writes are answered only when they fail.
    if (response && opcode == OpWrite && result != ResultSuccess) {
        fail(Failure::Refused, tr("a write was refused: %1").arg(refusalText(result, extended)),
             result, extended);
        return;
    }
    if (!m_waiting)
        return;
    if (!response) {
        if (!frame.isEmpty() && frame == m_lastRequest)
            fail(Failure::Unexpected,
                 tr("the port sent back the request it was sent (an echo), not an answer"));
        else
            fail(Failure::Unexpected, tr("it sent %1 bytes that are not a DFU response (%2)")
                                          .arg(frame.size())
                                          .arg(QString::fromLatin1(frame.left(8).toHex(' '))));
        return;
    }
    if (opcode != m_opcode) {
        fail(Failure::Unexpected, tr("it answered request %1 while request %2 was waiting")
                                      .arg(hex2(opcode), hex2(m_opcode)));
        return;
    }
    if (result != ResultSuccess) {
        // Only execute() sets this flag, and its handler ignores the payload, so an empty one will
        // do.
        if (m_allowNotPermitted && result == ResultOperationNotPermitted) {
            m_timer.stop();
            m_waiting = false;
            const Handler handler = std::move(m_handler);
            handler(QByteArray());
            return;
        }
        fail(Failure::Refused, refusalText(result, extended), result, extended);
        return;
    }
    // A longer payload is accepted. For Select, a frame of 15 bytes leaves the 12 that are needed,
    // one of 14 leaves 11 and fails.
    const QByteArray payload = frame.mid(3);
    if (payload.size() < m_answerSize) {
        fail(Failure::Unexpected, tr("its answer to request %1 has %2 bytes, not %3")
                                      .arg(hex2(m_opcode))
                                      .arg(payload.size())
                                      .arg(m_answerSize));
        return;
    }
    m_timer.stop();
    m_waiting = false;
    // The handler is moved out and the waiting state cleared before the call, because it may start
    // the next request, which fills m_handler and m_waiting again.
    const Handler handler = std::move(m_handler);
    handler(payload);
}

void DfuRequests::onLost(const QString &cause)
{
    // Reported even when no request is waiting, so a port lost between writes still stops the
    // transfer.
    fail(Failure::Lost, cause);
}

void DfuRequests::onTimeout()
{
    if (!m_waiting)
        return;
    // Not every unplug reaches an open port as an error before its answer is due.
    if (m_port->deviceGone())
        fail(Failure::Lost, tr("the port went away"));
    else
        fail(Failure::Timeout, tr("no answer within %1 ms").arg(m_timeoutMs));
}

void DfuRequests::fail(Failure failure, const QString &cause, quint8 result, quint8 extended)
{
    // Before the signal, so that a request started by a slot is not cancelled here afterwards.
    cancel();
    Error error;
    error.failure = failure;
    error.cause = cause;
    error.result = result;
    error.extendedError = extended;
    emit failed(error);
}
