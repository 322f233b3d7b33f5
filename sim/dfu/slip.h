#pragma once

#include <QByteArray>
#include <QVector>

// SLIP framing as the serial DFU transport uses it: every packet ends with END; END and ESC
// inside a packet are escaped. A leading END is tolerated, empty frames are dropped.
namespace Slip {

constexpr char End = char(0xC0);
constexpr char Esc = char(0xDB);
constexpr char EscEnd = char(0xDC);
constexpr char EscEsc = char(0xDD);

QByteArray encode(const QByteArray &packet);

class Decoder
{
public:
    // Returns the packets completed by these bytes, in order; a partial packet is kept for
    // the next call.
    QVector<QByteArray> feed(const QByteArray &bytes);
    // True when the stream held an ESC followed by anything but ESC_END or ESC_ESC; that
    // packet is dropped.
    bool hadError() const { return m_errors > 0; }
    int errorCount() const { return m_errors; }
    bool hasPartialPacket() const { return !m_packet.isEmpty() || m_escaped; }
    void reset();

private:
    QByteArray m_packet;
    bool m_escaped = false;
    bool m_broken = false;
    int m_errors = 0;
};

} // namespace Slip
