#pragma once

#include "cataloguesource.h"
#include "errorcodes.h"
#include "fetcher.h"
#include "runclock.h"
#include "sensor.h"
#include "updaterun.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class Flasher;

// The object QML talks to ("updater"): sensor presence, firmware version, USB errors as
// result codes, and update runs (each one an UpdateRun).
class Updater : public QObject
{
    Q_OBJECT
    // The maker's web site, opened by a click on the logo.
    Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
    // What the current run is doing (UpdaterNs::Phase); PHASE_IDLE between runs.
    Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
    // False when libusb could not start at all; usbInitError then names libusb's error.
    Q_PROPERTY(bool usbAvailable READ usbAvailable CONSTANT)
    Q_PROPERTY(QString usbInitError READ usbInitError CONSTANT)
    Q_PROPERTY(QString qtVersion READ qtVersion CONSTANT)
    Q_PROPERTY(QString libusbVersion READ libusbVersion CONSTANT)
    // An update run is going; false again just before its outcome is reported.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // Per cent (0..100) of the current package's bytes, -1 when there is no measure; and
    // which image ("bootloader", "softdevice", "softdevice_bootloader", "application").
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressImage READ progressImage NOTIFY progressChanged)
    // The firmware version the sensor told ("2.1.0"); empty when none was read.
    Q_PROPERTY(QString sensorVersion READ sensorVersion NOTIFY sensorVersionChanged)
    // A sensor is linked but its version read failed.
    Q_PROPERTY(bool sensorVersionFailed READ sensorVersionFailed NOTIFY sensorVersionChanged)
    // Which flasher runs and why, one line.
    Q_PROPERTY(QString flasher READ flasher NOTIFY flasherChanged)
    // A sensor whose last update was cut waits in its bootloader: a press finishes it.
    Q_PROPERTY(bool updateUnfinished READ updateUnfinished NOTIFY updateUnfinishedChanged)
public:
    static constexpr int DEFAULT_PORT_POLL_MS = 100;
    static constexpr int DEFAULT_BOOTLOADER_TIMEOUT_MS = 15000;
    static constexpr int DEFAULT_SETTLE_MS = 0;
    static constexpr int DEFAULT_SENSOR_BACK_TIMEOUT_MS = 20000;
    static constexpr int DEFAULT_TOOL_KILL_DELAY_MS = 3000;
    static constexpr int DEFAULT_RUN_TIMEOUT_MS = 300000;
    static constexpr qint64 CATALOGUE_MAX_BYTES = CatalogueSource::MAX_BYTES;

    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // Durations of a run: how often the bus is looked at while waiting, how long the
    // bootloader may take to appear, a pause before a new port is used, how long the sensor
    // may take to come back after the flash, how long a stopped flasher may take to end
    // before it is killed, and the run timeout.
    void setPortPollInterval(int ms) { m_settings.pollIntervalMs = ms; }
    void setBootloaderTimeout(int ms) { m_settings.bootloaderTimeoutMs = ms; }
    void setSettleTime(int ms) { m_settings.settleMs = ms; }
    void setSensorBackTimeout(int ms) { m_settings.sensorBackTimeoutMs = ms; }
    void setToolKillDelay(int ms) { m_settings.toolKillDelayMs = ms; }
    void setRunTimeout(int ms) { m_settings.runTimeoutMs = ms; }
    // Downloads: how long nothing may arrive, the largest package, and how long the
    // catalogue may take in all.
    void setDownloadStallTimeout(int ms);
    void setPackageMaxBytes(qint64 bytes) { m_settings.packageMaxBytes = bytes; }
    void setCatalogueTimeout(int ms) { m_catalogue.setTotalTimeout(ms); }

    QString websiteUrl() const;
    int phase() const { return m_phase; }
    bool usbAvailable() const;
    QString usbInitError() const;
    QString qtVersion() const;
    QString libusbVersion() const;
    bool busy() const { return m_run != nullptr; }
    int progress() const { return m_progress; }
    QString progressImage() const { return m_progressImage; }
    QString sensorVersion() const { return m_sensorVersion; }
    bool sensorVersionFailed() const { return m_sensorVersionFailed; }
    bool updateUnfinished() const { return m_updateUnfinished; }
    QString flasher() const;

    // Writes the diagnostics report (versions, settings, sensor, catalogue entry, log) to
    // the file that urlString names; false when it could not be written. Never replaces an
    // existing file.
    Q_INVOKABLE bool saveDiagnostics(QString urlString);
    // The same, replacing an existing file only when replace is true: "" when saved,
    // otherwise why not.
    Q_INVOKABLE QString writeDiagnostics(QString urlString, bool replace);
    // Whether the file that urlString names exists, so the window can ask before replacing
    // it. A symbolic link does not count: it is refused whatever the answer.
    Q_INVOKABLE bool fileExists(QString urlString);
    const QVector<QStringList> &appBuilds() const { return m_catalogue.entries(); }

signals:
    void updateInfo(int error);
    void usbError(UpdaterNs::ErrorCodes error, QString error_name);
    void deviceFwVersion(QByteArray fwVersion);
    void appDownloaded();
    void blDownloaded();
    // The catalogue download has ended: parsed (ok) or failed.
    void buildListLoaded(bool ok);
    // The cause of the failure that the next updateInfo(error) reports: the downloader's
    // message, the flasher's words, libusb's error name. Emitted just before it.
    void updateDetail(int error, QString reason);
    void phaseChanged(int phase);
    void busyChanged();
    void progressChanged();
    void sensorVersionChanged();
    void updateUnfinishedChanged();
    void flasherChanged();

public slots:
    void updatePod(QString updateFilePath);
    bool checkPodConnected();
    void handleUsbRawErrors(int error, QString error_name);
    QString handleFileChosen(QString urlString);
    // The DFU tool's end, for the run that is flashing through it.
    void handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);
    void handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void runFinished(UpdateRun *run, int code, const QString &reason);
    void setPhase(int phase);
    void setProgress(int percent, const QString &image);
    void setSensorVersion(const QString &version, bool failed);
    void versionExchanged();

    Sensor m_sensor;
    NetworkFetcher m_fetcher;
    SystemClock m_clock;
    CatalogueSource m_catalogue;
    std::unique_ptr<Flasher> m_flasher;
    SensorMemory m_memory{SensorMemory::defaultPath()};
    bool m_updateUnfinished = false;
    UpdateRun::Settings m_settings;
    QPointer<UpdateRun> m_run;
    int m_phase = UpdaterNs::PHASE_IDLE;
    int m_progress = -1;
    QString m_progressImage;
    void setUpdateUnfinished(bool unfinished);
    QString m_sensorVersion;
    bool m_sensorVersionFailed = false;
    QString m_catalogueEntry; // the entry of the last online run, for diagnostics
    QString m_flasherWhy;
};
