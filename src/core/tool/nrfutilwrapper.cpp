/*
 * Runs the DFU tool as a child process and reports its end through updateCompleted. startUpdate()
 * wires up a new QProcess and returns while the tool runs; the end arrives in updateComplete(), or
 * in the errorOccurred handler if the tool could not start. m_process points to the current run,
 * and both endings clear it only if it still does. Output is collected once, at the end, for
 * lastLines().
 */
#include "nrfutilwrapper.h"

#include "updaterconstants.h"

#include <QDebug>
#include <QTimer>

NrfUtilWrapper::NrfUtilWrapper(QObject *parent)
    : NrfUtilWrapper(UpdaterConstants::dfuToolProgram(), parent)
{}

NrfUtilWrapper::NrfUtilWrapper(const QString &program, QObject *parent)
    : QObject(parent)
    , m_program(program)
{}

void NrfUtilWrapper::startUpdate(QString packagePath, QString portName)
{
    const QString program = m_program;
    const QStringList arguments{QStringLiteral("dfu"),  QStringLiteral("usb_serial"),
                                QStringLiteral("-pkg"), packagePath,
                                QStringLiteral("-p"),   portName};

    // This answer is emitted before startUpdate() returns, so receivers must be connected before
    // the call.
    if (portName.isEmpty()) {
        emit updateCompleted(1, QProcess::CrashExit);
        return;
    }

    // Has no parent; whichever ending handles the run releases it with deleteLater().
    QProcess *process = new QProcess();
    m_process = process;
    connect(process, SIGNAL(finished(int, QProcess::ExitStatus)), this,
            SLOT(updateComplete(int, QProcess::ExitStatus)));
    connect(process, &QProcess::started, this, [this]() {
        qDebug() << "Started nrfutil";
        emit updateStarted();
    });
    connect(process, &QProcess::stateChanged, this,
            [](QProcess::ProcessState state) { qDebug() << "State:" << state; });
    connect(process, &QProcess::errorOccurred,
            [](QProcess::ProcessError error) { qDebug() << "QProcess error:" << error; });
    // A tool that never starts never finishes either: answer once, after the process has
    // logged its state changes, so that the run ends instead of waiting for its timeout.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Other errors are left to finished(): a crash, for instance, emits both signals and would
        // be reported twice.
        if (error != QProcess::FailedToStart)
            return;
        // Set before updateCompleted goes out, because the -1 and CrashExit sent with it look like
        // a crash to the receiver.
        m_failedToStart = true;
        // Copied now, as the process may be gone when errorString() is called.
        m_errorString = process->errorString();
        QMetaObject::invokeMethod(
            this,
            [this, process]() {
                process->deleteLater();
                if (m_process == process)
                    m_process = nullptr;
                emit updateCompleted(-1, QProcess::CrashExit);
            },
            Qt::QueuedConnection);
    });

    qDebug() << "Starting utils: " << arguments;
    process->start(program, arguments, QIODevice::ReadWrite);
}

bool NrfUtilWrapper::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void NrfUtilWrapper::stop(int killAfterMs)
{
    if (!isRunning())
        return;
    // The process is also the timer's context object, so the pending kill lapses if the process is
    // deleted first.
    QProcess *process = m_process;
    qDebug() << "Stopping the DFU tool";
    process->terminate();
    // A tool that ignores the request (or a console program on Windows) is killed.
    QTimer::singleShot(killAfterMs, process, [process]() {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
}

// Blank lines are dropped before counting, so a trailing newline uses up none of count. With
// "a\n\nb\r\n" and count 1, trimming and removal leave "a" and "b", and mid(1) gives "b". If count
// exceeds the lines there are, qMax keeps the start at 0 and all of them are returned.
QString NrfUtilWrapper::lastLines(int count) const
{
    QStringList lines = QString::fromLocal8Bit(m_output).split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = line.trimmed();
    lines.removeAll(QString());
    return lines.mid(qMax(0, lines.size() - count)).join(QLatin1Char('\n'));
}

void NrfUtilWrapper::updateComplete(int exitCode, QProcess::ExitStatus exitStatus)
{
    // sender() identifies the process that finished, which need not be the current one; it is null
    // when the slot is called directly.
    QProcess *process = qobject_cast<QProcess *>(sender());
    if (!process)
        process = m_process;
    if (!process)
        return;
    const QByteArray output = process->readAllStandardOutput();
    const QByteArray errors = process->readAllStandardError();
    qDebug() << exitCode;
    qDebug() << output;
    qDebug() << errors;
    // Stored before the signal, since a receiver may call lastLines() from its handler.
    m_output = output + errors;
    process->deleteLater();
    if (m_process == process)
        m_process = nullptr;
    emit updateCompleted(exitCode, exitStatus);
}
