#pragma once

#include "dfupackage.h"
#include "slip.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>

// The host's side of the serial DFU transport, independent of the link: the DFU tool runs
// it over a tty, tests run it straight against a DfuTarget.
class DfuHost
{
public:
    enum class Error {
        None,
        Transport,   // the link failed
        Timeout,     // no (complete) response within the response timeout
        BadResponse, // a response that does not fit the request
        Rejected,    // the bootloader answered with an error result
        CrcMismatch, // the bootloader's offset or CRC differs from what was sent
        BadImage,    // the image cannot be sent (e.g. init packet larger than the object)
    };

    // Sends bytes; false and *error set when the link failed.
    using SendFunction = std::function<bool(const QByteArray &bytes, QString *error)>;
    // Waits up to timeoutMs for bytes and returns what arrived; empty when nothing came in
    // time, or when the link failed (then *error is set).
    using ReceiveFunction = std::function<QByteArray(int timeoutMs, QString *error)>;
    using ProgressHandler = std::function<void(const QString &line)>;
    // Closes the link and opens it again once the bootloader is back after its reset; false
    // and *error set when it does not come back.
    using ReconnectFunction = std::function<bool(QString *error)>;

    DfuHost(SendFunction send, ReceiveFunction receive);

    // Data bytes per Write for a bootloader's MTU, as Nordic's host (pc-nrf-dfu-js) sends
    // them: floor(MTU / 2) - 2, rounded down to a multiple of 4; 0 when none fit.
    static int writeDataSize(int mtu);

    void setResponseTimeout(int ms) { m_responseTimeout = ms; }
    int responseTimeout() const { return m_responseTimeout; }
    // Packet receipt notification: a CRC answer after every n writes; 0 turns it off.
    void setPacketReceiptNotification(quint16 n) { m_prn = n; }
    void setProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }
    // Run between the images of a package: each accepted image resets the chip.
    void setReconnect(ReconnectFunction reconnect) { m_reconnect = std::move(reconnect); }

    // Every image of the package, in order, reconnecting after each.
    bool program(const DfuPackage &package);
    // One image: the init packet as the command object, then the firmware as data objects.
    bool sendImage(const QByteArray &initPacket, const QByteArray &firmware);

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    // For Error::Rejected: the result code and, for an extended error, its code.
    quint8 resultCode() const { return m_resultCode; }
    quint8 extendedErrorCode() const { return m_extendedErrorCode; }

private:
    bool fail(Error error, const QString &message);
    // Sends a request and waits for its response; the payload after the result code is
    // returned in *payload.
    bool request(const QByteArray &request, QByteArray *payload = nullptr,
                 int expectedPayloadSize = 0);
    bool sendRequest(const QByteArray &request);
    bool readResponse(quint8 opcode, QByteArray *payload, int expectedPayloadSize);
    bool sendObject(quint8 type, const QByteArray &data, quint32 startOffset, quint32 startCrc,
                    quint32 *crc);
    bool streamData(const QByteArray &data, quint32 offset, quint32 crc);
    bool checkCrc(const QByteArray &payload, quint32 offset, quint32 crc);
    void progress(const QString &line);

    SendFunction m_send;
    ReceiveFunction m_receive;
    ProgressHandler m_progress;
    ReconnectFunction m_reconnect;
    Slip::Decoder m_decoder;
    QVector<QByteArray> m_pending;
    int m_responseTimeout = 5000;
    quint16 m_prn = 0;
    int m_chunkSize = 64;

    Error m_error = Error::None;
    QString m_errorString;
    quint8 m_resultCode = 0;
    quint8 m_extendedErrorCode = 0;
};
