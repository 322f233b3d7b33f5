#pragma once

#include "flasher.h"

#include <QPointer>
#include <QString>

class NrfUtilWrapper;

// Flashes through an external DFU tool (Nordic's legacy command line), one run of it per
// package.
class ToolFlasher : public Flasher
{
    Q_OBJECT
public:
    explicit ToolFlasher(const QString &program, QObject *parent = nullptr);

    void flash(const QString &packagePath, const QString &port, int readyTimeoutMs) override;
    bool isRunning() const override;
    void stop(int killAfterMs) override;
    QString description() const override { return m_program; }

private:
    void toolEnded(NrfUtilWrapper *runner, int exitCode, int exitStatus);

    QString m_program;
    QPointer<NrfUtilWrapper> m_runner;
    bool m_stopping = false;
};
