#pragma once

#include <QByteArray>
#include <QString>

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

    bool send(const QByteArray &bytes, int timeoutMs, QString *error);
    // Whatever arrives within timeoutMs; empty when nothing did (or on error, *error set).
    QByteArray receive(int timeoutMs, QString *error);

private:
    int m_fd = -1;
};
