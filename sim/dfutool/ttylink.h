#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Which device a port belongs to, so that its bootloader is found again after a reset.
struct PortIdentity
{
    QString name; // "ttyACM0"
    QString
        usbDevice;    // the USB device of its tty in sysfs ("../../devices/usb1/1-1"); may be empty
    dev_t device = 0; // the node's device number; 0 if it could not be read

    static PortIdentity of(const QString &path);
};

// A serial port in raw mode, read and written with time limits.
class TtyLink
{
public:
    TtyLink() = default;
    ~TtyLink();
    TtyLink(const TtyLink &) = delete;
    TtyLink &operator=(const TtyLink &) = delete;

    // A port that does not exist yet is waited for up to waitMs: the bootloader's port
    // shows up a moment after the device has been told to restart.
    bool open(const QString &path, int waitMs, QString *error);
    void close();

    // After the device behind `before` (opened as `path`) reset: waits up to waitMs for its
    // bootloader's port and returns that port's path, empty (and *error) when none came.
    // Listed in sysfs (the emulated world, or real hardware): a tty of the same USB device,
    // under a new name, or under its old name once that had gone. Otherwise (a bare pty):
    // `path` naming another device, or naming one again after it had gone.
    static QString waitForReturn(const QString &path, const PortIdentity &before, int waitMs,
                                 QString *error);

    bool send(const QByteArray &bytes, int timeoutMs, QString *error);
    // Whatever arrives within timeoutMs; empty when nothing did (or on error, *error set).
    QByteArray receive(int timeoutMs, QString *error);

private:
    int m_fd = -1;
};
