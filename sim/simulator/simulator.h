#pragma once

#include "dfutarget.h"
#include "emulatedsensor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

#include <sys/types.h>

// What the emulated world looks like at start and how it misbehaves.
struct SimulatorOptions
{
    enum class Start { Application, Bootloader, Absent };

    Start start = Start::Application;
    QByteArray version = QByteArray("\x02\x00\x00", 3);
    QByteArray buildName = QByteArray("Kovra");

    int rebootDelayMs = -1;        // 0x12 to leaving the bus; the sensor's default if < 0
    QSet<int> silentReads;         // version reads that time out (1: status byte, 2: block 1...)
    bool ignoreDfuCommand = false; // the bootloader never appears
    bool claimBusy = false;
    bool secondDfuPort = false;   // another unit waits in its bootloader from the start
    qint64 unplugAfterBytes = -1; // the unit leaves the bus mid-flash, once
    DfuTarget::Fault dfuFault = DfuTarget::Fault::None;
    bool corruptOneCrc = false; // one CRC answer about a data object is wrong
    int dfuSilentMs = 0;        // a new bootloader port answers nothing for this long
    int dropAtPercent = 0;      // the unit leaves the bus at this share of an image, once
    int initRefusal = 0;        // extended error refusing every init packet (0: none)
    int dfuMtu = 0;             // the bootloader's MTU (0: its default)
    bool flashTiming = true;    // erase and write times before the bootloader's answers
    bool pingUnsupported = false;
    bool dfuEcho = false; // the DFU port sends back every byte it is sent
    bool accessRefused = false;
    int appBootMs = 300;            // accepted application image to the application on the bus
    int blRestartMs = 300;          // accepted bootloader image to the new bootloader's port (the
                                    // old port stays listed meanwhile)
    bool secondApplication = false; // another unit in application mode from the start
    bool neverBack = false;         // after an accepted application image the unit stays away
    bool unplugOnOpen = false;      // unit 0 leaves the bus at the first open of its node
    QString controlFifo;            // lines "plug application", "plug bootloader", "unplug"

    QString stateFile;
    QString logFile;
    bool echo = false; // the product's output also to our stdout

    // The product, started as user/group with these settings.
    QString program;
    QStringList arguments;
    QString workDir;
    QString homeDir;
    QString user = QStringLiteral("nobody");
    QString firmwareHost;
    QString dfuTool;
    QString websiteUrl;
};

// Owns the emulated sensor, attaches a DFU target to each of its bootloader ports, runs the
// product as an unprivileged child and writes what happened to a JSON state file.
class Simulator : public QObject
{
    Q_OBJECT
public:
    explicit Simulator(const SimulatorOptions &options, QObject *parent = nullptr);
    ~Simulator() override;

    // Sets up the world and starts the product; false (with a message) when it cannot.
    bool start(QString *error);
    // Ends the product (SIGTERM, then SIGKILL); finished() follows.
    void stop();

signals:
    void finished(int exitCode);

private:
    class Bootloader;
    friend class Bootloader;

    struct Unit
    {
        QByteArray version; // empty: unknown (it came up in its bootloader)
        QByteArray buildName;
    };

    void imageAccepted(int unit, const DfuAcceptedImage &image);
    void bytesReceived(int unit, int count);
    void unplugMidFlash(int unit);
    void onModeChanged(int unit, EmulatedSensor::Mode mode);
    void onCommand(int unit, quint8 command);
    void onProductOutput();
    void onControl();
    void control(const QByteArray &line);
    void ensureUnit(int unit);
    void onProductFinished(int exitCode, QProcess::ExitStatus status);

    bool prepareProduct(QString *error);
    void event(const QString &text);
    void writeState();

    SimulatorOptions m_options;
    EmulatedSensor m_sensor;
    QProcess *m_product = nullptr;
    QFile m_log;
    QElapsedTimer m_clock;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    QVector<Unit> m_units;
    QJsonArray m_accepted;
    QJsonArray m_commands;
    QJsonArray m_dfuPorts;
    QJsonArray m_events;
    QMap<QString, qint64> m_dfuBytes; // per port: bytes the bootloader received
    std::atomic<bool> m_unplugArmed{false};
    std::atomic<bool> m_dropArmed{false};
    bool m_productRunning = false;
    int m_productExit = -1;
    int m_controlFd = -1;
    QByteArray m_controlBuffer;
    QString m_productExitStatus;
};
