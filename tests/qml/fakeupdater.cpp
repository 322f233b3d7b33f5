/*
 * Answers the UI's calls from values a test has set, without touching USB or the disk. Calls that
 * are recorded go into a list or counter first and emit stateChanged after, so a binding re-read
 * on that signal already sees the new entry. Answers and records last until reset(), which a test
 * needs between cases that share one object.
 */
#include "fakeupdater.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>

FakeUpdater::FakeUpdater(QObject *parent)
    : QObject(parent)
{
    reset();
}

void FakeUpdater::reset()
{
    m_usbAvailable = true;
    m_usbInitError.clear();
    m_connected = false;
    m_chosenPath.clear();
    m_diagnosticsSaved = true;
    m_diagnosticsFailure.clear();
    m_existingFiles.clear();
    m_replaceAnswers.clear();
    m_checkCalls = 0;
    m_updatePodCalls.clear();
    m_fileChosenCalls.clear();
    m_saveDiagnosticsCalls.clear();
    m_openedUrls.clear();
    // The phase is announced only when it really changes, while the signals below go out on every
    // reset.
    if (m_phase != UpdaterNs::PHASE_IDLE) {
        m_phase = UpdaterNs::PHASE_IDLE;
        emit phaseChanged(m_phase);
    }
    m_busy = false;
    m_progress = -1;
    m_progressImage.clear();
    m_sensorVersion.clear();
    m_sensorVersionFailed = false;
    m_updateUnfinished = false;
    m_flasher.clear();
    emit busyChanged();
    emit progressChanged();
    emit sensorVersionChanged();
    emit flasherChanged();
    emit updateUnfinishedChanged();
    emit stateChanged();
}

void FakeUpdater::sendUsbError(int error, const QString &error_name)
{
    emit usbError(static_cast<UpdaterNs::ErrorCodes>(error), error_name);
}

void FakeUpdater::sendFwVersion(const QVariantList &bytes)
{
    QByteArray fwVersion;
    // Keeps the low eight bits: 255 from a script becomes the byte 0xFF.
    for (const QVariant &byte : bytes)
        fwVersion.append(static_cast<char>(byte.toInt()));
    emit deviceFwVersion(fwVersion);
}

bool FakeUpdater::saveDiagnostics(QString urlString)
{
    return writeDiagnostics(urlString, false).isEmpty();
}

QString FakeUpdater::writeDiagnostics(QString urlString, bool replace)
{
    // Both lists grow together, so entry i of one belongs to entry i of the other.
    m_saveDiagnosticsCalls.append(urlString);
    m_replaceAnswers.append(replace);
    emit stateChanged();
    if (m_diagnosticsSaved)
        return QString();
    return diagnosticsFailure();
}

QString FakeUpdater::diagnosticsFailure() const
{
    // An empty text selects the default, translated on each call so that it follows a language
    // change.
    if (!m_diagnosticsFailure.isEmpty())
        return m_diagnosticsFailure;
    return QCoreApplication::translate("Diagnostics", "Cannot save \"%1\": %2")
        .arg(QStringLiteral("/tmp/report.txt"), QString::fromLocal8Bit(strerror(EACCES)));
}

bool FakeUpdater::fileExists(QString urlString)
{
    return m_existingFiles.contains(urlString);
}

// As the core does, a call starts a run; the test ends it by setting busy.
void FakeUpdater::updatePod(QString updateFilePath)
{
    m_updatePodCalls.append(updateFilePath);
    emit stateChanged();
    // A call during a run is recorded but does not emit busyChanged again.
    if (!m_busy) {
        m_busy = true;
        emit busyChanged();
    }
}

bool FakeUpdater::checkPodConnected()
{
    ++m_checkCalls;
    emit stateChanged();
    return m_connected;
}

QString FakeUpdater::handleFileChosen(QString urlString)
{
    m_fileChosenCalls.append(urlString);
    emit stateChanged();
    return m_chosenPath;
}

void FakeUpdater::handleUsbRawErrors(int, QString) {}

void FakeUpdater::handleUpdateCompleted(int, QProcess::ExitStatus) {}

void FakeUpdater::handleBlUpdateCompleted(int, QProcess::ExitStatus) {}

void FakeUpdater::openUrl(const QUrl &url)
{
    m_openedUrls.append(url.toString());
    emit stateChanged();
}
