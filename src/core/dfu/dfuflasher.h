#pragma once

#include "dfurequests.h"
#include "flasher.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTimer>
#include <QVector>

class DfuPort;

// Flashes a package through Nordic's serial DFU transport itself: the transfer (objects,
// resume, retries, progress, images that reset the chip) over the request layer
// (DfuRequests) over the port (DfuPort). Every step waits on signals and timers, never blocks.
class DfuFlasher : public Flasher
{
    Q_OBJECT
public:
    static constexpr int defaultResponseTimeoutMs = 3000;
    static constexpr int defaultPingIntervalMs = 20;
    static constexpr int maxTries = 3; // writes of one object whose CRC or offset is wrong

    explicit DfuFlasher(QObject *parent = nullptr);
    ~DfuFlasher() override;

    // How long each request may wait for its answer.
    void setResponseTimeout(int ms) { m_requests->setResponseTimeout(ms); }
    int responseTimeout() const { return m_requests->responseTimeout(); }
    // While waiting for the bootloader: how often a failed open is retried, a Ping sent and
    // the port finder asked (10 to 100 ms).
    void setPingInterval(int ms);
    // Writes between the bootloader's CRC notifications; 0 (the default): none, each object
    // is checked once it is written.
    void setPacketReceiptNotification(quint16 writes) { m_prn = writes; }

    void flash(const FirmwarePackage &package, const QString &port, int readyTimeoutMs) override;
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
        Reset,
    };

    void at(Step step, qint64 offset);
    void connectTo(const QString &port, int deadlineMs);
    void onReady();
    void onNotReady(bool opened, const QString &reason);
    void onFailed(const DfuRequests::Error &error);

    void startImage();
    void createCommand();
    void selectData(bool resume);
    void resume(const DfuRequests::Selected &selected);
    void nextObject(qint64 start, quint32 crcBefore);
    void createObject();
    void writeObject(qint64 from);
    void writeMore();
    void checkObject();
    void executeObject();
    void objectExecuted(qint64 end, quint32 crc);
    void retryObject(const QString &cause);
    void imageDone();
    void awaitReset();
    void lookForBootloader();

    const FirmwareImage &image() const { return m_images.at(m_imageIndex); }
    const QByteArray &objectBytes() const;
    bool lastImage() const { return m_imageIndex + 1 >= m_images.size(); }
    void reportProgress(qint64 doneInImage);
    QString where() const;
    void fail(Outcome outcome, const QString &cause);
    void finish(Outcome outcome, const QString &reason);

    DfuPort *m_port;
    DfuRequests *m_requests;
    QTimer m_finder;
    QDeadlineTimer m_resetDeadline;
    int m_pingIntervalMs = defaultPingIntervalMs;
    quint16 m_prn = 0;

    bool m_running = false;
    QString m_portName;
    int m_readyTimeoutMs = 0;
    QVector<FirmwareImage> m_images;
    qint64 m_totalBytes = 0;
    int m_imageIndex = 0;
    int m_maxWriteData = 0;
    Step m_step = Step::Connect;
    qint64 m_offset = 0;
    bool m_finalExecuteSent = false; // of the current image: it may reset before answering

    // The object in progress: bytes [m_objectStart, m_objectEnd) of the init packet or the
    // firmware, written up to m_writePos, m_writeCrc the CRC of the image's bytes before it.
    quint32 m_maxObjectSize = 0;
    qint64 m_objectStart = 0;
    qint64 m_objectEnd = 0;
    qint64 m_writePos = 0;
    quint32 m_crcAtObjectStart = 0;
    quint32 m_writeCrc = 0;
    bool m_command = false; // the object is the init packet
    int m_writesSinceReceipt = 0;
    int m_tries = 0;
};
