#pragma once

#include "dfutarget.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// The far end of a serial link, for tests and benchmarks: a pseudo-terminal (raw) whose
// other end a program opens as its serial port. What arrives goes to the handler; what the
// handler returns is written back.
class PtyLink : public QObject
{
public:
    using Handler = std::function<QByteArray(const QByteArray &received)>;

    explicit PtyLink(Handler handler, QObject *parent = nullptr);
    // Serves a DFU target (not owned) through DfuTarget::feedTimed(): each answer is held back
    // until it is due on the target's clock, in order. A timer waits, never a sleep: the
    // product under test runs on this thread.
    explicit PtyLink(DfuTarget *target, QObject *parent = nullptr);
    ~PtyLink() override;

    // A fresh pty; linkPath, when given, becomes a symbolic link to its device (a "port" that
    // appears). False when none could be made.
    bool plug(const QString &linkPath = QString());
    // The port goes away, as when the unit leaves the bus. May be called from the handler.
    void unplug();
    bool isPlugged() const { return m_master >= 0; }
    // The pty's own device ("/dev/pts/5") while plugged.
    QString devicePath() const { return m_devicePath; }
    // Answers of the target not yet due, so not yet written.
    int heldAnswers() const { return m_held.size(); }

private:
    void serve();
    void write(const QByteArray &bytes);
    void sendDue();

    Handler m_handler;
    DfuTarget *m_target = nullptr;
    QQueue<DfuTarget::Answer> m_held;
    QTimer m_dueTimer;
    int m_master = -1;
    int m_slave = -1; // kept open, so that the master never sees a hang-up between opens
    QString m_devicePath;
    QString m_linkPath;
    QSocketNotifier *m_notifier = nullptr;
};
