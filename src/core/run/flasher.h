#pragma once

#include "firmwarepackage.h"

#include <QObject>
#include <QString>

#include <functional>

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
        Unanswered, // the bootloader answered wrongly or not at all: the reason says where
        // Everything was sent, the last Execute too, but its answer never came (a bootloader
        // may reset before it answers): only the sensor coming back can tell.
        Unconfirmed,
    };
    Q_ENUM(Outcome)

    // Where the bootloader is after an image that reset the chip: given the port that went
    // away, the port it came back on, or an empty string while there is none yet (the old
    // port, before the chip has left it, is none: the run's finder knows it as stale).
    using PortFinder = std::function<QString(const QString &lostPort)>;

    using QObject::QObject;

    // Flashes every image of the package, in its order. The bootloader may still be starting:
    // the flasher waits until it answers, at most readyTimeoutMs, also after an image that
    // reset the chip. Ends with exactly one finished(), always later from the event loop.
    virtual void flash(const FirmwarePackage &package, const QString &port, int readyTimeoutMs) = 0;
    // Without a finder, a bootloader that resets is looked for under its old port's name.
    void setPortFinder(PortFinder finder) { m_portFinder = std::move(finder); }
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

protected:
    PortFinder m_portFinder;
};
