/*
 * Flashes a package in stages: probe the port, run the external tool, and pass the job to the
 * built-in engine if the tool rejects its command line. flash() keeps the package, port and
 * timeout because the later stages start from signal handlers, after it has returned. m_probing,
 * m_runner and m_engine tell which stage is active, and isRunning() and stop() go by them.
 * Outcomes leave through finished, the engine's being forwarded unchanged.
 */
#include "toolflasher.h"

#include "dfu/bootloaderprobe.h"
#include "dfu/dfuflasher.h"
#include "logging.h"
#include "nrfutilwrapper.h"

#include <QTimer>

ToolFlasher::ToolFlasher(const QString &program, QObject *parent)
    : Flasher(parent)
    , m_program(program)
    , m_probe(new BootloaderProbe(this))
{
    connect(m_probe, &BootloaderProbe::ready, this, &ToolFlasher::probed);
}

ToolFlasher::~ToolFlasher() = default;

void ToolFlasher::flash(const FirmwarePackage &package, const QString &port, int readyTimeoutMs)
{
    m_stopping = false;
    m_package = package;
    m_port = port;
    m_readyTimeoutMs = readyTimeoutMs;
    m_probing = true;
    // The tool gets a port whose bootloader has answered; the probe closes it again first.
    m_probe->start(port, readyTimeoutMs);
}

void ToolFlasher::probed(bool ok, const QString &reason)
{
    // Drops an answer that arrives after stop() has ended the probing stage.
    if (!m_probing)
        return;
    m_probing = false;
    if (!ok) {
        qCDebug(lcTool) << "Bootloader not ready:" << reason;
        // The probe's reason names the port.
        emit finished(Outcome::Broken, tr("The DFU tool was not started: %1.").arg(reason));
        return;
    }
    qCDebug(lcTool) << "Bootloader answered on" << m_port;
    startTool();
}

void ToolFlasher::startTool()
{
    auto *runner = new NrfUtilWrapper(m_program);
    // Set before the tool starts, because toolEnded() compares against it and startUpdate() can
    // answer at once.
    m_runner = runner;
    connect(runner, &NrfUtilWrapper::updateCompleted, this,
            [this, runner](int exitCode, QProcess::ExitStatus exitStatus) {
                toolEnded(runner, exitCode, exitStatus);
            });
    // Before startUpdate, so that an immediate answer (no port) also frees the runner.
    connect(runner, &NrfUtilWrapper::updateCompleted, runner, &QObject::deleteLater);
    runner->startUpdate(m_package.path(), m_port);
}

void ToolFlasher::fallBack(const QString &why)
{
    qCInfo(lcTool) << "The DFU tool refused its command line; the built-in engine flashes" << m_port
                   << "instead:" << why;
    // The engine is created and connected only once and then reused; connecting again on each
    // fallback would deliver its signals several times.
    if (!m_engine) {
        m_engine = new DfuFlasher(this);
        connect(m_engine, &Flasher::progress, this, &Flasher::progress);
        connect(m_engine, &Flasher::finished, this, &Flasher::finished);
    }
    m_engine->setPortFinder(m_portFinder);
    m_engine->flash(m_package, m_port, m_readyTimeoutMs);
}

bool ToolFlasher::isRunning() const
{
    return m_probing || (m_runner && m_runner->isRunning()) || (m_engine && m_engine->isRunning());
}

void ToolFlasher::stop(int killAfterMs)
{
    if (m_probing) {
        // Cleared before cancel(), so that probed() ignores whatever the probe still reports.
        m_probing = false;
        m_probe->cancel();
        // Posted to the event loop, so the caller gets finished only after stop() has returned.
        QTimer::singleShot(
            0, this, [this] { emit finished(Outcome::Stopped, tr("The DFU tool was stopped.")); });
        return;
    }
    if (m_engine && m_engine->isRunning()) {
        m_engine->stop(killAfterMs);
        return;
    }
    // With probing and the engine ruled out above, passing this check means the tool itself is
    // running, so m_runner is set.
    if (!isRunning())
        return;
    // Makes toolEnded() report Stopped whatever exit code the terminated tool leaves.
    m_stopping = true;
    m_runner->stop(killAfterMs);
}

// The order of the checks matters: a requested stop outranks any exit code, and a failed start
// must be recognised before the exit status is read, since it arrives as -1 with CrashExit and
// would pass for a crash.
void ToolFlasher::toolEnded(NrfUtilWrapper *runner, int exitCode, int exitStatus)
{
    if (runner != m_runner) {
        qCDebug(lcTool) << "DFU tool of an ended run finished:" << exitCode << exitStatus;
        return;
    }
    // Cleared before any signal, so a handler already sees this run as over. The runner stays
    // usable below, as its deleteLater() takes effect only later.
    m_runner = nullptr;
    if (m_stopping) {
        m_stopping = false;
        qCDebug(lcTool) << "DFU tool stopped:" << exitCode << QProcess::ExitStatus(exitStatus);
        emit finished(Outcome::Stopped, tr("The DFU tool was stopped."));
        return;
    }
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
    // This exit code alone leads to a second attempt; other failures end as Broken with the tool's
    // last lines.
    if (exitStatus == QProcess::NormalExit && exitCode == usageErrorExitCode) {
        fallBack(runner->lastLines(2));
        return;
    }
    const QString exit = exitStatus == QProcess::NormalExit
                             ? tr("The DFU tool exited with code %1.").arg(exitCode)
                             : tr("The DFU tool crashed.");
    const QString output = runner->lastLines(5);
    emit finished(Outcome::Broken, output.isEmpty() ? exit : exit + QLatin1Char('\n') + output);
}
