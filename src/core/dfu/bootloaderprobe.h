#pragma once

#include <QObject>
#include <QString>

class DfuPort;

// Waits until a DFU bootloader answers on its serial port: the port opens and a Ping is
// answered; the port is closed again before ready() so that another program can take it.
class BootloaderProbe : public QObject
{
    Q_OBJECT
public:
    explicit BootloaderProbe(QObject *parent = nullptr);
    ~BootloaderProbe() override;

    // 10 to 100 ms: how often a failed open is tried again and a Ping sent.
    void setPingInterval(int ms);

    // Ends with exactly one ready(), from the event loop, at the latest after deadlineMs.
    // A probe in progress is given up first (without its ready()).
    void start(const QString &port, int deadlineMs);
    // Gives up without ready().
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    // ok false: the reason says whether the port never opened or the bootloader never
    // answered, in words.
    void ready(bool ok, QString reason);

private:
    void finish(bool ok, const QString &reason);

    DfuPort *m_port;
    quint64 m_generation = 0;
    bool m_running = false;
};
