/*
 * Runs the external DFU tool once per flash() and turns the way it ended into one finished()
 * signal. Each run has its own NrfUtilWrapper, which deletes itself after its answer; m_runner
 * marks the current one, and toolEnded() uses it to tell a late answer from the awaited one.
 */
#include "toolflasher.h"

#include "logging.h"
#include "nrfutilwrapper.h"

ToolFlasher::ToolFlasher(const QString &program, QObject *parent)
    : Flasher(parent)
    , m_program(program)
{}

void ToolFlasher::flash(const QString &packagePath, const QString &port, int readyTimeoutMs)
{
    Q_UNUSED(readyTimeoutMs)
    m_stopping = false;
    auto *runner = new NrfUtilWrapper(m_program);
    // Set before the start, since toolEnded() ignores a runner that is not m_runner, even one that
    // answers at once.
    m_runner = runner;
    connect(runner, &NrfUtilWrapper::updateCompleted, this,
            [this, runner](int exitCode, QProcess::ExitStatus exitStatus) {
                toolEnded(runner, exitCode, exitStatus);
            });
    // Before startUpdate, so that an immediate answer (no port) also frees the runner.
    connect(runner, &NrfUtilWrapper::updateCompleted, runner, &QObject::deleteLater);
    runner->startUpdate(packagePath, port);
}

bool ToolFlasher::isRunning() const
{
    return m_runner && m_runner->isRunning();
}

void ToolFlasher::stop(int killAfterMs)
{
    if (!isRunning())
        return;
    // Set before the stop, so that the ending it causes is reported as Stopped, even with exit
    // code 0.
    m_stopping = true;
    m_runner->stop(killAfterMs);
}

void ToolFlasher::toolEnded(NrfUtilWrapper *runner, int exitCode, int exitStatus)
{
    if (runner != m_runner) {
        qCDebug(lcTool) << "DFU tool of an ended run finished:" << exitCode << exitStatus;
        return;
    }
    // Cleared before finished() goes out, so a listener may call flash() from its handler. The
    // runner itself lives on until the event loop deletes it.
    m_runner = nullptr;
    if (m_stopping) {
        m_stopping = false;
        qCDebug(lcTool) << "DFU tool stopped:" << exitCode << QProcess::ExitStatus(exitStatus);
        emit finished(Outcome::Stopped, tr("The DFU tool was stopped."));
        return;
    }
    // Checked before the exit code, which says nothing about a tool that did not start.
    if (runner->failedToStart()) {
        emit finished(
            Outcome::NotStarted,
            tr("Cannot start the DFU tool \"%1\" (the setting ORVIK_DFU_TOOL names it): %2")
                .arg(m_program, runner->errorString()));
        return;
    }
    if (exitStatus == QProcess::NormalExit && exitCode == 0) {
        emit finished(Outcome::Flashed, QString());
        return;
    }
    const QString exit = exitStatus == QProcess::NormalExit
                             ? tr("The DFU tool exited with code %1.").arg(exitCode)
                             : tr("The DFU tool crashed.");
    const QString output = runner->lastLines(5);
    emit finished(Outcome::Broken, output.isEmpty() ? exit : exit + QLatin1Char('\n') + output);
}
