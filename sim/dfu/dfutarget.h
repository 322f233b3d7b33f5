#pragma once

#include "dfuinitpacket.h"
#include "slip.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <functional>

// An image the bootloader has taken: its init packet matched the data that arrived.
struct DfuAcceptedImage
{
    DfuImageType type = DfuImageType::Application;
    QString version; // "2.1.0"
    QByteArray buildName;
    quint32 size = 0;
    quint32 crc = 0;

    bool operator==(const DfuAcceptedImage &other) const;
    bool operator!=(const DfuAcceptedImage &other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(DfuAcceptedImage)
QDebug operator<<(QDebug debug, const DfuAcceptedImage &image);

// The bootloader's side of the serial DFU transport. Not thread-safe: a user that feeds it
// from another thread locks around it.
class DfuTarget
{
public:
    enum class Fault {
        None,
        CorruptCrc, // CRC answers carry a wrong CRC
        NoAnswer,   // requests are swallowed, nothing is ever answered
        RejectInit, // a valid init packet is refused on Execute (firmware version failure)
    };

    using AcceptedHandler = std::function<void(const DfuAcceptedImage &)>;
    using DropHandler = std::function<void()>;

    DfuTarget();

    // Raw bytes from the host (SLIP framed); returns the bytes to send back (SLIP framed).
    QByteArray feed(const QByteArray &bytes);
    // One decoded request; returns the decoded response, empty when none is due.
    QByteArray handleRequest(const QByteArray &request);

    void setFault(Fault fault) { m_fault = fault; }
    Fault fault() const { return m_fault; }
    // Called while the final Execute is handled, before its response is returned: a user
    // that resets the device on it sends that response first.
    void setAcceptedHandler(AcceptedHandler handler) { m_acceptedHandler = std::move(handler); }
    // Largest image the flash takes; a larger init packet is refused (insufficient space).
    void setMaxImageSize(quint32 size) { m_maxImageSize = size; }
    // Frames (SLIP encoded, END included) longer than this are refused.
    void setMtu(quint16 mtu) { m_mtu = mtu; }
    // The next CRC answer about a data object carries a wrong CRC, once.
    void setCorruptNextCrc() { m_corruptCrcs = 1; }
    // Swallows every request for this long from now, as a bootloader still starting.
    void setSilentFor(int ms);
    // When the firmware received for an image reaches this share (1..100) of its announced
    // size, the link goes dead: nothing is answered until linkRestored(); handler runs once.
    void setDropAtPercent(int percent, DropHandler handler);
    // A valid init packet is refused on Execute with this extended error (0: none).
    void setInitRefusal(quint8 extendedError) { m_initRefusal = extendedError; }
    // An older bootloader: Ping is answered "opcode not supported".
    void setPingUnsupported(bool unsupported) { m_pingUnsupported = unsupported; }
    // The host reconnected without a reset of the device: the transfer so far is kept.
    void linkRestored();

    QVector<DfuAcceptedImage> acceptedImages() const { return m_accepted; }
    // The firmware of each accepted image, in order.
    QVector<QByteArray> acceptedFirmware() const { return m_acceptedFirmware; }
    int largestFrame() const { return m_largestFrame; }
    int oversizeFrames() const { return m_oversizeFrames; }
    // Firmware bytes written into data objects, counting every write (also ones sent again).
    qint64 dataBytesWritten() const { return m_dataBytesWritten; }
    bool linkDropped() const { return m_dropped; }
    // Forgets every transfer in progress, as after a reset of the device.
    void reset();

private:
    void resetTransfer();
    QByteArray respond(quint8 opcode, quint8 result, const QByteArray &payload = {}) const;
    QByteArray extendedError(quint8 opcode, quint8 code) const;
    QByteArray crcPayload(quint32 offset, quint32 crc);
    QByteArray handleFrame(const QByteArray &raw);

    QByteArray onCreate(const QByteArray &request);
    QByteArray onCalculateCrc();
    QByteArray onExecute();
    QByteArray onSelect(const QByteArray &request);
    QByteArray onWrite(const QByteArray &request);

    Slip::Decoder m_decoder;
    QByteArray m_rawFrame; // SLIP bytes of the frame being received
    int m_largestFrame = 0;
    int m_oversizeFrames = 0;
    int m_corruptCrcs = 0;
    int m_silentMs = 0;
    QElapsedTimer m_silence;
    int m_dropPercent = 0;
    DropHandler m_dropHandler;
    bool m_dropped = false;
    quint8 m_initRefusal = 0;
    bool m_pingUnsupported = false;
    qint64 m_dataBytesWritten = 0;
    Fault m_fault = Fault::None;
    AcceptedHandler m_acceptedHandler;
    quint32 m_maxImageSize = 448 * 1024;
    quint16 m_mtu = 131;
    quint16 m_prn = 0;
    quint16 m_writesSinceNotification = 0;

    quint8 m_currentType = 0; // the object type of the last Select or Create

    // Command object
    QByteArray m_command;
    quint32 m_commandSize = 0;
    bool m_commandCreated = false;
    bool m_initValid = false;
    DfuInitPacket m_init;

    // Data objects: everything received so far, and what is executed of it
    QByteArray m_firmware;
    quint32 m_objectStart = 0;
    quint32 m_objectSize = 0;
    bool m_objectCreated = false;

    QVector<DfuAcceptedImage> m_accepted;
    QVector<QByteArray> m_acceptedFirmware;
};
