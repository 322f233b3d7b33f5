#pragma once

#include "serialdfu.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class DfuPort;

// The request layer of the serial DFU transport: one request outstanding at a time, each with
// its timer, its answer checked and decoded. Writes are not answered, except every PRN-th by
// a receipt notification (a CRC answer), which awaitReceipt() takes. What the transfer makes
// of the answers is not decided here.
class DfuRequests : public QObject
{
    Q_OBJECT
public:
    // What Select tells of an object type.
    struct Selected
    {
        quint32 maxSize = 0;
        quint32 offset = 0;
        quint32 crc = 0;
    };
    // What a CRC answer (or a receipt notification) tells.
    struct Checksum
    {
        quint32 offset = 0;
        quint32 crc = 0;
    };
    enum class Failure {
        Lost,       // the port went away or failed
        Timeout,    // no answer in time
        Refused,    // the bootloader answered with an error result
        Unexpected, // an answer that is not the one asked for (an echo, another request's)
    };
    Q_ENUM(Failure)
    struct Error
    {
        Failure failure = Failure::Lost;
        QString cause; // in words
        quint8 result = 0;
        quint8 extendedError = 0;
    };

    using Done = std::function<void()>;

    DfuRequests(DfuPort *port, QObject *parent = nullptr);

    void setResponseTimeout(int ms) { m_timeoutMs = ms; }
    int responseTimeout() const { return m_timeoutMs; }

    void setPrn(quint16 writes, Done done);
    void getMtu(std::function<void(quint16 mtu)> done);
    void select(quint8 type, std::function<void(Selected)> done);
    void create(quint8 type, quint32 size, Done done);
    void calculateCrc(std::function<void(Checksum)> done);
    // allowNotPermitted: "not permitted" counts as done (an Execute repeated after a resume).
    void execute(Done done, bool allowNotPermitted = false);
    // One Write frame; nothing is answered unless it fails.
    void write(const char *data, int size);
    // The receipt notification due after a write.
    void awaitReceipt(std::function<void(Checksum)> done);

    // Forgets the outstanding request; its answer, if one still comes, is dropped.
    void cancel();
    bool waiting() const { return m_waiting; }

signals:
    // The outstanding request (or a write) failed; nothing more is asked until the next
    // request.
    void failed(DfuRequests::Error error);

private:
    using Handler = std::function<void(const QByteArray &payload)>;

    void request(const QByteArray &packet, int answerSize, Handler handler,
                 bool allowNotPermitted = false);
    void expect(quint8 opcode, int answerSize, Handler handler, bool allowNotPermitted);
    void onFrame(const QByteArray &frame);
    void onLost(const QString &cause);
    void onTimeout();
    void fail(Failure failure, const QString &cause, quint8 result = 0, quint8 extended = 0);

    DfuPort *m_port;
    QTimer m_timer;
    int m_timeoutMs = 3000;
    bool m_waiting = false;
    quint8 m_opcode = 0;
    int m_answerSize = 0; // payload bytes the answer must have at least
    bool m_allowNotPermitted = false;
    QByteArray m_lastRequest; // to tell an echo from an answer
    Handler m_handler;
};
