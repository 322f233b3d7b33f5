#include "nrfutilwrapper.h"

#include "updaterconstants.h"

#include <QDebug>

NrfUtilWrapper::NrfUtilWrapper(QObject *parent)
    : QObject(parent)
{}

void NrfUtilWrapper::startUpdate(QString packagePath, QString portName)
{
    const QString program = UpdaterConstants::dfuToolProgram();
    const QStringList arguments{QStringLiteral("dfu"),  QStringLiteral("usb_serial"),
                                QStringLiteral("-pkg"), packagePath,
                                QStringLiteral("-p"),   portName};

    if (portName.isEmpty()) {
        emit updateCompleted(1, QProcess::CrashExit);
        return;
    }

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
        if (error != QProcess::FailedToStart)
            return;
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

void NrfUtilWrapper::updateComplete(int exitCode, QProcess::ExitStatus exitStatus)
{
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
    process->deleteLater();
    if (m_process == process)
        m_process = nullptr;
    emit updateCompleted(exitCode, exitStatus);
}
