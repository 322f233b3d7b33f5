#pragma once

#include "errorcodes.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

// Stands in for the Updater in the UI tests: the same signals, slots, invokables and
// properties with the same parameter names (tst_fakeupdater compares the meta-objects), with
// every call recorded and the answers set by the test.
class FakeUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString websiteUrl READ websiteUrl CONSTANT)
    // The Updater's own; writable here so a test can play a run or a computer without USB.
    Q_PROPERTY(int phase MEMBER m_phase NOTIFY phaseChanged)
    Q_PROPERTY(bool usbAvailable MEMBER m_usbAvailable NOTIFY stateChanged)
    Q_PROPERTY(QString usbInitError MEMBER m_usbInitError NOTIFY stateChanged)
    Q_PROPERTY(QString qtVersion READ qtVersion CONSTANT)
    Q_PROPERTY(QString libusbVersion READ libusbVersion CONSTANT)
    Q_PROPERTY(bool busy MEMBER m_busy NOTIFY busyChanged)
    Q_PROPERTY(int progress MEMBER m_progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressImage MEMBER m_progressImage NOTIFY progressChanged)
    Q_PROPERTY(QString sensorVersion MEMBER m_sensorVersion NOTIFY sensorVersionChanged)
    Q_PROPERTY(bool sensorVersionFailed MEMBER m_sensorVersionFailed NOTIFY sensorVersionChanged)
    Q_PROPERTY(QString flasher MEMBER m_flasher NOTIFY flasherChanged)
    Q_PROPERTY(bool updateUnfinished MEMBER m_updateUnfinished NOTIFY updateUnfinishedChanged)

    // What checkPodConnected() answers.
    Q_PROPERTY(bool connected MEMBER m_connected NOTIFY stateChanged)
    // What handleFileChosen() answers.
    Q_PROPERTY(QString chosenPath MEMBER m_chosenPath NOTIFY stateChanged)
    // What saveDiagnostics() answers; writeDiagnostics() answers "" then, and
    // diagnosticsFailure otherwise.
    Q_PROPERTY(bool diagnosticsSaved MEMBER m_diagnosticsSaved NOTIFY stateChanged)
    Q_PROPERTY(QString diagnosticsFailure READ diagnosticsFailure MEMBER m_diagnosticsFailure NOTIFY
                   stateChanged)
    // The addresses for which fileExists() answers true.
    Q_PROPERTY(QStringList existingFiles MEMBER m_existingFiles NOTIFY stateChanged)
    Q_PROPERTY(int checkCalls READ checkCalls NOTIFY stateChanged)
    Q_PROPERTY(QStringList updatePodCalls READ updatePodCalls NOTIFY stateChanged)
    Q_PROPERTY(QStringList fileChosenCalls READ fileChosenCalls NOTIFY stateChanged)
    // The addresses of saveDiagnostics() and writeDiagnostics() calls, and each call's replace
    // (false for saveDiagnostics()).
    Q_PROPERTY(QStringList saveDiagnosticsCalls READ saveDiagnosticsCalls NOTIFY stateChanged)
    Q_PROPERTY(QVariantList replaceAnswers READ replaceAnswers NOTIFY stateChanged)
    // Addresses handed to the desktop's URL handler for https.
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY stateChanged)

public:
    explicit FakeUpdater(QObject *parent = nullptr);

    QString websiteUrl() const { return QStringLiteral("https://www.orvik.example/"); }
    QString qtVersion() const { return QStringLiteral("5.15.8"); }
    QString libusbVersion() const { return QStringLiteral("1.0.26.11724"); }
    int checkCalls() const { return m_checkCalls; }
    QStringList updatePodCalls() const { return m_updatePodCalls; }
    QStringList fileChosenCalls() const { return m_fileChosenCalls; }
    QStringList saveDiagnosticsCalls() const { return m_saveDiagnosticsCalls; }
    QVariantList replaceAnswers() const { return m_replaceAnswers; }
    QStringList openedUrls() const { return m_openedUrls; }

    Q_INVOKABLE bool saveDiagnostics(QString urlString);
    Q_INVOKABLE QString writeDiagnostics(QString urlString, bool replace);
    Q_INVOKABLE bool fileExists(QString urlString);

    Q_INVOKABLE void reset();
    // Emit the typed signals as the core does.
    Q_INVOKABLE void sendUsbError(int error, const QString &error_name);
    Q_INVOKABLE void sendFwVersion(const QVariantList &bytes);

signals:
    void updateInfo(int error);
    void usbError(UpdaterNs::ErrorCodes error, QString error_name);
    void deviceFwVersion(QByteArray fwVersion);
    void appDownloaded();
    void blDownloaded();
    void buildListLoaded(bool ok);
    void updateDetail(int error, QString reason);
    void phaseChanged(int phase);
    void busyChanged();
    void progressChanged();
    void sensorVersionChanged();
    void updateUnfinishedChanged();
    void flasherChanged();
    void stateChanged();

public slots:
    void updatePod(QString updateFilePath);
    bool checkPodConnected();
    QString handleFileChosen(QString urlString);
    // The core's own wiring; the window never calls these.
    void handleUsbRawErrors(int error, QString error_name);
    void handleUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);
    void handleBlUpdateCompleted(int exitCode, QProcess::ExitStatus exitStatus);

    void openUrl(const QUrl &url);

private:
    int m_phase = UpdaterNs::PHASE_IDLE;
    bool m_busy = false;
    int m_progress = -1;
    QString m_progressImage;
    QString m_sensorVersion;
    bool m_sensorVersionFailed = false;
    bool m_updateUnfinished = false;
    QString m_flasher;
    bool m_usbAvailable = true;
    QString m_usbInitError;
    bool m_connected = false;
    QString m_chosenPath;
    bool m_diagnosticsSaved = true;
    QString m_diagnosticsFailure;

public:
    // What a failed save answers: the one a test set, or the core's words in today's language.
    QString diagnosticsFailure() const;
    QStringList m_existingFiles;
    QVariantList m_replaceAnswers;
    int m_checkCalls = 0;
    QStringList m_updatePodCalls;
    QStringList m_fileChosenCalls;
    QStringList m_saveDiagnosticsCalls;
    QStringList m_openedUrls;
};
