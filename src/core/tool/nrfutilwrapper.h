#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// One run of the DFU tool on one package through one serial port.
class NrfUtilWrapper : public QObject
{
    Q_OBJECT
public:
    // The tool is the setting ORVIK_DFU_TOOL, or program.
    explicit NrfUtilWrapper(QObject *parent = nullptr);
    explicit NrfUtilWrapper(const QString &program, QObject *parent = nullptr);

    void startUpdate(QString packagePath, QString portName);

    // The tool is still running.
    bool isRunning() const;
    // Ends a running tool: asked to terminate, killed after killAfterMs. updateCompleted
    // follows when it has ended.
    void stop(int killAfterMs);
    // The run ended because the tool could not be started at all; errorString() says why.
    bool failedToStart() const { return m_failedToStart; }
    QString errorString() const { return m_errorString; }
    // The last lines the tool printed (standard output, then standard error).
    QString lastLines(int count) const;

signals:
    void updateCompleted(int exitCode, QProcess::ExitStatus exitStatus);
    void updateStarted();

public slots:
    void updateComplete(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QString m_program;
    QProcess *m_process = nullptr;
    bool m_failedToStart = false;
    QString m_errorString;
    QByteArray m_output;
};
