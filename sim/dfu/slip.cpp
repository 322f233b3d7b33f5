#include "slip.h"

namespace Slip {

QByteArray encode(const QByteArray &packet)
{
    QByteArray out;
    out.reserve(packet.size() + 2);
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
    return out;
}

QVector<QByteArray> Decoder::feed(const QByteArray &bytes)
{
    QVector<QByteArray> packets;
    for (const char ch : bytes) {
        if (ch == End) {
            if (m_escaped)
                ++m_errors;
            if (!m_broken && !m_escaped && !m_packet.isEmpty())
                packets.append(m_packet);
            m_packet.clear();
            m_escaped = false;
            m_broken = false;
            continue;
        }
        if (m_broken)
            continue;
        if (m_escaped) {
            m_escaped = false;
            if (ch == EscEnd) {
                m_packet.append(End);
            } else if (ch == EscEsc) {
                m_packet.append(Esc);
            } else {
                // Resynchronise on the next END rather than deliver a damaged packet.
                m_broken = true;
                ++m_errors;
                m_packet.clear();
            }
        } else if (ch == Esc) {
            m_escaped = true;
        } else {
            m_packet.append(ch);
        }
    }
    return packets;
}

void Decoder::reset()
{
    m_packet.clear();
    m_escaped = false;
    m_broken = false;
    m_errors = 0;
}

} // namespace Slip
