#pragma once

#include "firmwarepackage.h"
#include "flasher.h"

#include <QByteArray>
#include <QTimer>
#include <QVector>

#include <functional>

class DfuPort;

// Flashes a package through Nordic's serial DFU transport itself, on the thread it lives in:
// every step waits on signals and timers, never blocks.
class DfuFlasher : public Flasher
{
    Q_OBJECT
public:
    static constexpr int defaultResponseTimeoutMs = 3000;
    static constexpr int defaultPingIntervalMs = 20;
    static constexpr int maxTries = 3; // writes of one object whose CRC or offset is wrong

    explicit DfuFlasher(QObject *parent = nullptr);
    ~DfuFlasher() override;

    // How long each request may wait for its response.
    void setResponseTimeout(int ms) { m_responseTimeoutMs = ms; }
    int responseTimeout() const { return m_responseTimeoutMs; }
    // While waiting for the bootloader: how often a failed open is retried and a Ping sent
    // (10 to 100 ms).
    void setPingInterval(int ms);
    // Writes between the bootloader's CRC notifications; 0 (the default): none, each object
    // is checked once it is written.
    void setPacketReceiptNotification(quint16 writes) { m_prn = writes; }

    void flash(const QString &packagePath, const QString &port, int readyTimeoutMs) override;
    bool isRunning() const override { return m_running; }
    void stop(int killAfterMs) override;
    QString description() const override;

private:
    enum class Step {
        Connect,
        SetPrn,
        GetMtu,
        SelectCommand,
        CreateCommand,
        WriteCommand,
        CrcCommand,
        ExecuteCommand,
        SelectData,
        CreateData,
        WriteData,
        CrcData,
        ExecuteData,
    };
    using Handler = std::function<void(const QByteArray &payload)>;

    void onReady();
    void onFrame(const QByteArray &frame);
    void onLost(const QString &cause);
    void onTimeout();

    void request(Step step, qint64 offset, const QByteArray &packet, Handler onSuccess,
                 quint8 alsoAccepted = 0);
    bool sendFrame(const QByteArray &packet);
    void refused(Step step, qint64 offset, quint8 result, quint8 extendedError);

    void startImage();
    void createCommand();
    void checkCommand();
    void selectData(bool resume);
    void resumeData(quint32 offset);
    void createObject();
    void checkObject();
    void retryObject(const QString &cause);
    void imageDone();
    // Writes buffer[pos, end) in frames that fit the MTU, waiting for receipt notifications
    // on the way; then done().
    void pump(Step step, const QByteArray *buffer, qint64 pos, qint64 end,
              std::function<void()> done);
    void pumpMore();

    const FirmwareImage &image() const { return m_images.at(m_imageIndex); }
    void reportProgress(qint64 doneInImage);
    QString where(Step step, qint64 offset) const;
    void fail(Step step, qint64 offset, const QString &cause);
    void finish(Outcome outcome, const QString &reason);

    DfuPort *m_port;
    QTimer m_responseTimer;
    int m_responseTimeoutMs = defaultResponseTimeoutMs;
    quint16 m_prn = 0;

    bool m_running = false;
    QString m_portName;
    int m_readyTimeoutMs = 0;
    QVector<FirmwareImage> m_images;
    int m_imageIndex = 0;
    bool m_atImageStart = false; // nothing of the current image answered yet
    int m_mtu = 0;               // 0: not known yet

    // The request waiting for its response
    bool m_waiting = false;
    quint8 m_expected = 0;
    quint8 m_alsoAccepted = 0; // a result taken as success for this request
    Step m_step = Step::Connect;
    qint64 m_offset = 0;
    Handler m_handler;

    // Writes in progress
    const QByteArray *m_pumpBuffer = nullptr;
    Step m_pumpStep = Step::WriteData;
    qint64 m_pumpPos = 0;
    qint64 m_pumpEnd = 0;
    int m_writesSinceReceipt = 0;
    std::function<void()> m_pumpDone;

    // The data object in progress
    quint32 m_maxObjectSize = 0;
    qint64 m_objectStart = 0;
    qint64 m_objectEnd = 0;
    quint32 m_crcAtObjectStart = 0; // CRC of the firmware before the object
    int m_tries = 0;
    int m_commandTries = 0;
};
