#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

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
    ~PtyLink() override;

    // A fresh pty; linkPath, when given, becomes a symbolic link to its device (a "port" that
    // appears). False when none could be made.
    bool plug(const QString &linkPath = QString());
    // The port goes away, as when the unit leaves the bus. May be called from the handler.
    void unplug();
    bool isPlugged() const { return m_master >= 0; }
    // The pty's own device ("/dev/pts/5") while plugged.
    QString devicePath() const { return m_devicePath; }

private:
    void serve();

    Handler m_handler;
    int m_master = -1;
    int m_slave = -1; // kept open, so that the master never sees a hang-up between opens
    QString m_devicePath;
    QString m_linkPath;
    QSocketNotifier *m_notifier = nullptr;
};
