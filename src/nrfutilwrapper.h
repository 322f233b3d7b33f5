#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

// One run of the DFU tool on one package through one serial port.
class NrfUtilWrapper : public QObject
{
    Q_OBJECT
public:
    explicit NrfUtilWrapper(QObject *parent = nullptr);

    void startUpdate(QString packagePath, QString portName);

signals:
    void updateCompleted(int exitCode, QProcess::ExitStatus exitStatus);
    void updateStarted();

public slots:
    void updateComplete(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QProcess *m_process = nullptr;
};
