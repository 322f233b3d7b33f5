#pragma once

#include <QObject>
#include <QString>

// Writes one firmware package to a sensor's DFU bootloader through its serial port.
class Flasher : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Flashed,    // every image of the package was written and activated
        Broken,     // the transfer or the tool failed: the reason says where and why
        Rejected,   // the bootloader refused the update: the reason says why, in words
        NotStarted, // the flasher could not start at all (no tool, no port)
        Stopped,    // ended by stop()
    };
    Q_ENUM(Outcome)

    using QObject::QObject;

    // Flashes every image the package holds, in the order bootloader, SoftDevice, application.
    // The bootloader may still be starting: the flasher waits until it answers, at most
    // readyTimeoutMs. Ends with exactly one finished(), always later from the event loop.
    virtual void flash(const QString &packagePath, const QString &port, int readyTimeoutMs) = 0;
    virtual bool isRunning() const = 0;
    // Ends a flash in progress, forcibly after killAfterMs; finished(Stopped, ...) follows.
    virtual void stop(int killAfterMs) = 0;
    // Which flasher this is, for the log, the diagnostics and About ("built-in", or the
    // tool's program).
    virtual QString description() const = 0;

signals:
    // Bytes of the package's firmware written so far, of total; image names the one being
    // written: "bootloader", "softdevice", "softdevice_bootloader" or "application". Not
    // emitted by a flasher without a measure.
    void progress(QString image, qint64 done, qint64 total);
    void finished(Flasher::Outcome outcome, QString reason);
};
