#pragma once

#include "flasher.h"

#include <QPointer>
#include <QString>

class BootloaderProbe;
class NrfUtilWrapper;

// Flashes through an external DFU tool (Nordic's legacy command line), one run of it per
// package. The tool starts once the bootloader answers on its port, not after a fixed pause.
class ToolFlasher : public Flasher
{
    Q_OBJECT
public:
    explicit ToolFlasher(const QString &program, QObject *parent = nullptr);
    ~ToolFlasher() override;

    void flash(const QString &packagePath, const QString &port, int readyTimeoutMs) override;
    bool isRunning() const override;
    void stop(int killAfterMs) override;
    QString description() const override { return m_program; }

private:
    void probed(bool ok, const QString &reason);
    void startTool();
    void toolEnded(NrfUtilWrapper *runner, int exitCode, int exitStatus);

    QString m_program;
    BootloaderProbe *m_probe;
    QString m_packagePath;
    QString m_port;
    bool m_probing = false; // from flash() until the probe's answer
    QPointer<NrfUtilWrapper> m_runner;
    bool m_stopping = false;
};
