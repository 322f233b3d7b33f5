#pragma once

#include "errorcodes.h"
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
    static constexpr int DEFAULT_STEP_DELAY_MS = 3000;
    static constexpr int DEFAULT_RUN_TIMEOUT_MS = 300000;

    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // Durations of a run: the wait for the sensor's DFU restart and between the bootloader
    // and the application run, and the run timeout.
    void setStepDelay(int ms) { m_stepDelay = ms; }
    void setRunTimeout(int ms) { m_runTimeout = ms; }

    QString websiteUrl() const;
    int phase() const { return m_phase; }
    bool usbAvailable() const;
    QString usbInitError() const;
    QString qtVersion() const;
    QString libusbVersion() const;

    // Writes the diagnostics report (versions, settings, sensor, catalogue entry, log) to
    // the file that urlString names; false when it could not be written.
    Q_INVOKABLE bool saveDiagnostics(QString urlString);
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
    bool selectBuild(bool withBootloader);
    void downloadApp(QUrl url);
    void downloadBl(QUrl url);
    void watchDownload(class FileDownloader *downloader, void (Updater::*done)());

    void startOnlineRun(const QString &startPort);
    void continueOnlineRun(const QString &startPort);
    void flashWhenReady();
    void startToolRun(const QString &packagePath, const QString &port, bool bootloader);
    void toolRunCompleted(UpdateRun *run, bool bootloader, int exitCode,
                          QProcess::ExitStatus exitStatus);
    void finishRun(int code);
    void endRun();
    void runTimedOut();
    void setPhase(int phase);

    Sensor m_sensor;
    QTimer m_updateTimer;
    QVector<QStringList> m_appBuilds;

    // Handlers of the current run live as long as this object; ending a run deletes it.
    QPointer<UpdateRun> m_run;
    bool m_buildListLoading = false;
    int m_stepDelay = DEFAULT_STEP_DELAY_MS;
    int m_runTimeout = DEFAULT_RUN_TIMEOUT_MS;
    int m_phase = UpdaterNs::PHASE_IDLE;
    QString m_catalogueEntry; // the entry of the last online run, for diagnostics
};
