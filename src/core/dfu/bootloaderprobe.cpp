/*
 * Wraps a DfuPort to answer one question, whether a bootloader responds, and lets go of the port
 * before telling. The port's two signals meet in finish(), and a generation counter voids answers
 * that start() or cancel() has overtaken.
 */
#include "bootloaderprobe.h"

#include "dfuport.h"

#include <QTimer>

BootloaderProbe::BootloaderProbe(QObject *parent)
    : QObject(parent)
    , m_port(new DfuPort(this))
{
    connect(m_port, &DfuPort::ready, this, [this] { finish(true, QString()); });
    connect(m_port, &DfuPort::notReady, this,
            [this](bool, const QString &reason) { finish(false, reason); });
}

void BootloaderProbe::finish(bool ok, const QString &reason)
{
    // Drops a port signal that comes after the answer or after cancel().
    if (!m_running)
        return;
    m_running = false;
    m_port->close();
    // Later, from the event loop; a probe started again meanwhile drops this answer.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, ok, reason] {
        if (generation == m_generation)
            emit ready(ok, reason);
    });
}

BootloaderProbe::~BootloaderProbe() = default;

void BootloaderProbe::setPingInterval(int ms)
{
    m_port->setPingInterval(ms);
}

void BootloaderProbe::start(const QString &port, int deadlineMs)
{
    ++m_generation;
    m_running = true;
    m_port->connectTo(port, deadlineMs);
}

void BootloaderProbe::cancel()
{
    // Voids an answer already queued: one queued under generation 4 finds 5 and stays silent.
    ++m_generation;
    m_running = false;
    m_port->close();
}
