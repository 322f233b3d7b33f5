#pragma once

#include "serialdfu.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// The serial port of a DFU bootloader: opened as soon as it can be, pinged until the
// bootloader answers, then one SLIP frame per request and response.
class DfuPort : public QObject
{
    Q_OBJECT
public:
    explicit DfuPort(QObject *parent = nullptr);

    // How often a failed open is tried again and a Ping is sent while waiting; 10 to 100 ms.
    void setPingInterval(int ms);

    // Opens port ("ttyACM0" or a path) and pings; ready() or notReady() follow, at the
    // latest after deadlineMs.
    void connectTo(const QString &port, int deadlineMs);
    void close();
    bool isOpen() const { return m_serial.isOpen(); }
    QString portName() const { return m_name; }

    // The port's device is no longer there (unplugged), although no error said so yet. Lists
    // the system's ports: for an overdue answer, not on every request.
    bool deviceGone() const;

    // Sends one request; returns the size of its frame on the wire.
    int send(const QByteArray &packet);

signals:
    void ready();
    // opened: the port opened but the bootloader never answered.
    void notReady(bool opened, QString reason);
    void frameReceived(QByteArray frame);
    // The port went away or failed while open; cause in words.
    void lost(QString cause);

private:
    void tryOpen();
    void ping();
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void giveUp();

    QSerialPort m_serial;
    SerialDfu::SlipReader m_reader;
    QTimer m_retry;
    QDeadlineTimer m_deadline;
    QString m_name;
    QString m_lastOpenError;
    int m_deadlineMs = 0;
    int m_pingInterval = 20;
    quint8 m_pingId = 0;
    bool m_echoed = false;  // a Ping came back as it was sent
    bool m_waiting = false; // connecting, no answer yet
};
