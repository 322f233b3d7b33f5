#pragma once

#include "errorcodes.h"
#include "filedownloader.h"
#include "sensor.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <functional>

class NrfUtilWrapper;
class UpdateRun;

// The object QML talks to ("updater"): sensor presence, firmware version, USB errors as
// result codes, and update runs.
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
public:
    static constexpr int DEFAULT_PORT_POLL_MS = 100;
    static constexpr int DEFAULT_BOOTLOADER_TIMEOUT_MS = 15000;
    static constexpr int DEFAULT_SETTLE_MS = 500;
    static constexpr int DEFAULT_SENSOR_BACK_TIMEOUT_MS = 20000;
    static constexpr int DEFAULT_TOOL_KILL_DELAY_MS = 3000;
    static constexpr int DEFAULT_RUN_TIMEOUT_MS = 300000;
    static constexpr qint64 CATALOGUE_MAX_BYTES = 1024 * 1024;

    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // Durations of a run: how often the bus is looked at while waiting, how long the
    // bootloader may take to appear, the pause before the tool opens its new port, how long
    // the sensor may take to come back after the flash, how long a stopped tool may take to
    // end before it is killed, and the run timeout.
    void setPortPollInterval(int ms) { m_portPollInterval = ms; }
    void setBootloaderTimeout(int ms) { m_bootloaderTimeout = ms; }
    void setSettleTime(int ms) { m_settleTime = ms; }
    void setSensorBackTimeout(int ms) { m_sensorBackTimeout = ms; }
    void setToolKillDelay(int ms) { m_toolKillDelay = ms; }
    void setRunTimeout(int ms) { m_runTimeout = ms; }
    // Downloads: how long nothing may arrive, and the largest package.
    void setDownloadStallTimeout(int ms);
    void setPackageMaxBytes(qint64 bytes) { m_packageMaxBytes = bytes; }

    QString websiteUrl() const;
    int phase() const { return m_phase; }
    bool usbAvailable() const;
    QString usbInitError() const;
    QString qtVersion() const;
    QString libusbVersion() const;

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
    const QVector<QStringList> &appBuilds() const { return m_appBuilds; }

signals:
    void updateInfo(int error);
    void usbError(UpdaterNs::ErrorCodes error, QString error_name);
    void deviceFwVersion(QByteArray fwVersion);
    void appDownloaded();
    void blDownloaded();
    // The catalogue download has ended: parsed (ok) or failed.
    void buildListLoaded(bool ok);
    // The cause of the failure that the next updateInfo(error) reports: the downloader's
    // message, the DFU tool's last lines, libusb's error name. Emitted just before it.
    void updateDetail(int error, QString reason);
    void phaseChanged(int phase);

public slots:
    void updatePod(QString updateFilePath);
    bool checkPodConnected();
    void handleUsbRawErrors(int error, QString error_name);
    QString handleFileChosen(QString urlString);
    void handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);
    void handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);

private:
    void downloadBuildList();
    void parseBuildList();
    bool selectBuild(bool withBootloader, int *failure, QString *reason);
    bool refusePackage(const QString &path, const QByteArray &sha256);
    FileDownloader *makeDownloader(qint64 maxBytes) const;
    void downloadApp(QUrl url);
    void downloadBl(QUrl url);
    void watchDownload(FileDownloader *downloader, void (Updater::*done)());

    void startOnlineRun(const QString &startPort);
    void continueOnlineRun(const QString &startPort);
    void flashWhenReady();
    void restartIntoBootloader(const std::function<void(const QString &)> &flash);
    void watchPorts();
    QStringList freshPorts();
    void pollUntil(int deadlineMs, const std::function<bool()> &look,
                   const std::function<void()> &expired);
    void waitForBootloader(const std::function<void(const QString &)> &flash);
    void startToolRun(const QString &packagePath, const QString &port, bool bootloader);
    void toolRunCompleted(UpdateRun *run, NrfUtilWrapper *runner, bool bootloader, int exitCode,
                          QProcess::ExitStatus exitStatus);
    QString toolFailure() const;
    void waitForSensorBack();
    void report(int code, const QString &reason);
    void finishRun(int code, const QString &reason = QString());
    void endRun();
    void runTimedOut();
    void setPhase(int phase);

    Sensor m_sensor;
    QTimer m_updateTimer;
    QVector<QStringList> m_appBuilds;

    // Handlers of the current run live as long as this object; ending a run deletes it.
    QPointer<UpdateRun> m_run;
    // The DFU tool now running, whichever run started it.
    QPointer<NrfUtilWrapper> m_tool;
    QString m_toolExit;   // how the last tool run ended, for the detail
    QString m_toolOutput; // its last lines
    bool m_buildListLoading = false;
    QString m_buildListError;
    int m_buildListFailure = UpdaterNs::DOWNLOAD_FAILED; // the last failed fetch's code
    int m_portPollInterval = DEFAULT_PORT_POLL_MS;
    int m_bootloaderTimeout = DEFAULT_BOOTLOADER_TIMEOUT_MS;
    int m_settleTime = DEFAULT_SETTLE_MS;
    int m_sensorBackTimeout = DEFAULT_SENSOR_BACK_TIMEOUT_MS;
    int m_toolKillDelay = DEFAULT_TOOL_KILL_DELAY_MS;
    int m_runTimeout = DEFAULT_RUN_TIMEOUT_MS;
    int m_stallTimeout = FileDownloader::DEFAULT_STALL_TIMEOUT_MS;
    qint64 m_packageMaxBytes = FileDownloader::DEFAULT_MAX_BYTES;
    QPointer<FileDownloader> m_catalogueDownload;
    int m_phase = UpdaterNs::PHASE_IDLE;
    QString m_catalogueEntry; // the entry of the last online run, for diagnostics
};
