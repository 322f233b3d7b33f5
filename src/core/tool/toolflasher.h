#pragma once

#include "flasher.h"

#include <QPointer>
#include <QString>

class BootloaderProbe;
class DfuFlasher;
class NrfUtilWrapper;

// Flashes through an external DFU tool (Nordic's legacy command line), one run of it per
// package. The tool starts once the bootloader answers on its port, not after a fixed pause.
// A tool that refuses its command line (exit 2: a newer nrfutil spells the command otherwise)
// has written nothing: the built-in engine then flashes the same package on the same port.
class ToolFlasher : public Flasher
{
    Q_OBJECT
public:
    explicit ToolFlasher(const QString &program, QObject *parent = nullptr);
    ~ToolFlasher() override;

    // A tool that exits with this code has not understood its command line.
    static constexpr int usageErrorExitCode = 2;

    void flash(const FirmwarePackage &package, const QString &port, int readyTimeoutMs) override;
    bool isRunning() const override;
    void stop(int killAfterMs) override;
    QString description() const override { return m_program; }

private:
    void probed(bool ok, const QString &reason);
    void startTool();
    void toolEnded(NrfUtilWrapper *runner, int exitCode, int exitStatus);
    void fallBack(const QString &why);

    QString m_program;
    BootloaderProbe *m_probe;
    FirmwarePackage m_package;
    QString m_port;
    int m_readyTimeoutMs = 0;
    DfuFlasher *m_engine = nullptr; // made on the first fallback
    bool m_probing = false;         // from flash() until the probe's answer
    QPointer<NrfUtilWrapper> m_runner;
    bool m_stopping = false;
};
