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

// The bootloader's side of the serial DFU transport, keeping the rules of Nordic's nRF5 SDK
// bootloader:
//  - Frames. The MTU it reports (Get MTU) is the size of its encoded receive buffer, which
//    must hold a frame whose every byte is escaped: a frame is decoded into
//    receiveBufferSize() = (MTU - 1) / 2 bytes, and one whose decoded request (opcode
//    included) does not fit is dropped unanswered, as the SDK's SLIP decoder discards it.
//  - Reset. Once the final Execute of an image is answered (the image accepted), the chip
//    resets: nothing more is answered on that connection until reset().
//  - Flash (off unless setFlashTiming(true)). A Create of a data object erases the pages it
//    covers, every Write programs its words; an answer goes out only once the flash is idle.
//    Execute costs no flash time here (the SDK's final copy between banks is not modelled).
// Not thread-safe: a user that feeds it from another thread locks around it.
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
    using ResetHandler = std::function<void(const DfuAcceptedImage &)>;
    // Monotonic time in microseconds.
    using Clock = std::function<qint64()>;

    // Bytes to send back (SLIP framed), not before dueUs on the target's clock (nowUs()).
    struct Answer
    {
        QByteArray bytes;
        qint64 dueUs = 0;
    };

    static constexpr int flashPageSize = 4096;
    // nRF52840's datasheet maximum: page erase 85 ms, word (4 bytes) write 41 us.
    static constexpr int defaultPageEraseMs = 85;
    static constexpr int defaultWordWriteUs = 41;

    DfuTarget();

    // Raw bytes from the host (SLIP framed); returns the bytes to send back (SLIP framed), at
    // once, whatever the flash timing.
    QByteArray feed(const QByteArray &bytes);
    // As feed(), each answer with the time it is due: a transport holds it back until then.
    // Due times never fall, so answers sent in order are each sent in time.
    QVector<Answer> feedTimed(const QByteArray &bytes);
    // One decoded request, past the framing (no receive buffer limit); returns the decoded
    // response, empty when none is due.
    QByteArray handleRequest(const QByteArray &request);

    void setFault(Fault fault) { m_fault = fault; }
    Fault fault() const { return m_fault; }
    // Called while the final Execute is handled, before its response is returned: a user
    // that resets the device on it sends that response first.
    void setAcceptedHandler(AcceptedHandler handler) { m_acceptedHandler = std::move(handler); }
    // Called once the final Execute's response is made (the chip resets now), before feed()
    // returns it: a user that takes the port away on it does so later (a queued call), after
    // that response is sent.
    void setResetHandler(ResetHandler handler) { m_resetHandler = std::move(handler); }
    // An image was accepted and nothing is answered any more until reset().
    bool resetPending() const { return m_resetPending; }
    // Largest image the flash takes; a larger init packet is refused (insufficient space).
    void setMaxImageSize(quint32 size) { m_maxImageSize = size; }
    // The MTU Get MTU reports: the encoded receive buffer (131 unless set).
    void setMtu(quint16 mtu) { m_mtu = mtu; }
    quint16 mtu() const { return m_mtu; }
    // Decoded bytes a frame may carry, opcode included: (MTU - 1) / 2.
    int receiveBufferSize() const { return (int(m_mtu) - 1) / 2; }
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

    // Flash timing; off by default, so that in-process tests stay fast.
    void setFlashTiming(bool on) { m_flashTiming = on; }
    bool flashTiming() const { return m_flashTiming; }
    void setPageEraseMs(int ms) { m_pageEraseUs = qint64(qMax(0, ms)) * 1000; }
    void setWordWriteUs(int us) { m_wordWriteUs = qMax(0, us); }
    // The clock answers are due on; steady_clock in microseconds unless set (tests inject one).
    void setClock(Clock nowUs);
    qint64 nowUs() const { return m_clock(); }
    // When the flash is idle again (timing on; 0 before any flash work).
    qint64 busyUntilUs() const { return m_busyUntilUs; }
    // Flash time of everything erased and written so far, whether the timing is on or not.
    qint64 flashBusyUs() const { return m_flashBusyUs; }

    QVector<DfuAcceptedImage> acceptedImages() const { return m_accepted; }
    // The firmware of each accepted image, in order.
    QVector<QByteArray> acceptedFirmware() const { return m_acceptedFirmware; }
    // Largest frame seen, SLIP encoded with its END.
    int largestFrame() const { return m_largestFrame; }
    // Largest decoded request seen in a frame, opcode included (dropped ones too).
    int largestRequest() const { return m_largestRequest; }
    // Frames dropped unanswered because their decoded request exceeded the receive buffer.
    int droppedFrames() const { return m_droppedFrames; }
    // The same count, under its older name.
    int oversizeFrames() const { return m_droppedFrames; }
    // Writes whose data is not a multiple of 4 bytes and that do not end their object.
    int unalignedWrites() const { return m_unalignedWrites; }
    // Firmware bytes written into data objects, counting every write (also ones sent again).
    qint64 dataBytesWritten() const { return m_dataBytesWritten; }
    bool linkDropped() const { return m_dropped; }
    // Forgets every transfer in progress, as after a reset of the device; answers again.
    void reset();

private:
    void resetTransfer();
    QByteArray handleDecoded(const QByteArray &request);
    void flashWork(qint64 us);
    void noteAlignment(int dataSize, bool endsObject);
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
    int m_largestRequest = 0;
    int m_droppedFrames = 0;
    int m_unalignedWrites = 0;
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
    ResetHandler m_resetHandler;
    bool m_resetPending = false;
    DfuAcceptedImage m_lastAccepted;
    bool m_justAccepted = false;
    bool m_flashTiming = false;
    qint64 m_pageEraseUs = qint64(defaultPageEraseMs) * 1000;
    int m_wordWriteUs = defaultWordWriteUs;
    Clock m_clock;
    qint64 m_requestUs = 0; // arrival of the request being handled (timing on)
    qint64 m_busyUntilUs = 0;
    qint64 m_flashBusyUs = 0;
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
