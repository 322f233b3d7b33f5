#include "dfuflasher.h"

#include "dfuport.h"
#include "serialdfu.h"

#include <QDebug>

using namespace SerialDfu;

namespace {

QByteArray packet(quint8 opcode)
{
    return QByteArray(1, char(opcode));
}

QByteArray objectPacket(quint8 opcode, quint8 type)
{
    QByteArray out = packet(opcode);
    out.append(char(type));
    return out;
}

QString hex8(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

DfuFlasher::DfuFlasher(QObject *parent)
    : Flasher(parent)
    , m_port(new DfuPort(this))
{
    m_port->setPingInterval(defaultPingIntervalMs);
    m_responseTimer.setSingleShot(true);
    connect(&m_responseTimer, &QTimer::timeout, this, &DfuFlasher::onTimeout);
    connect(m_port, &DfuPort::ready, this, &DfuFlasher::onReady);
    connect(m_port, &DfuPort::frameReceived, this, &DfuFlasher::onFrame);
    connect(m_port, &DfuPort::lost, this, &DfuFlasher::onLost);
    connect(m_port, &DfuPort::notReady, this, [this](bool opened, const QString &reason) {
        if (!m_running)
            return;
        // A port that never opened is a flash that never started; a silent bootloader is not.
        if (opened || m_imageIndex > 0)
            finish(Outcome::Broken, reason);
        else
            finish(Outcome::NotStarted, reason);
    });
}

DfuFlasher::~DfuFlasher() = default;

void DfuFlasher::setPingInterval(int ms)
{
    m_port->setPingInterval(ms);
}

QString DfuFlasher::description() const
{
    return QStringLiteral("built-in");
}

void DfuFlasher::flash(const QString &packagePath, const QString &port, int readyTimeoutMs)
{
    if (m_running) {
        qWarning() << "DfuFlasher: a flash is already running; not starting another";
        return;
    }
    m_running = true;
    m_portName = port;
    m_readyTimeoutMs = readyTimeoutMs;
    m_imageIndex = 0;
    m_mtu = 0;
    m_images.clear();
    QString reason;
    if (!FirmwarePackage::read(packagePath, &m_images, &reason)) {
        finish(Outcome::NotStarted, reason);
        return;
    }
    m_step = Step::Connect;
    m_offset = 0;
    m_port->connectTo(port, readyTimeoutMs);
}

void DfuFlasher::stop(int killAfterMs)
{
    // Nothing to wait for: the bootloader keeps what was executed and drops the rest.
    Q_UNUSED(killAfterMs)
    if (m_running)
        finish(Outcome::Stopped, tr("stopped"));
}

void DfuFlasher::onReady()
{
    if (!m_running)
        return;
    m_mtu = 0;
    QByteArray prn = packet(OpSetPrn);
    putU16(prn, m_prn);
    request(Step::SetPrn, 0, prn, [this](const QByteArray &) {
        request(Step::GetMtu, 0, packet(OpGetMtu), [this](const QByteArray &payload) {
            if (payload.size() < 2) {
                fail(Step::GetMtu, 0, tr("the answer is too short"));
                return;
            }
            m_mtu = getU16(payload, 0);
            startImage();
        });
    });
}

void DfuFlasher::request(Step step, qint64 offset, const QByteArray &packet, Handler onSuccess,
                         quint8 alsoAccepted)
{
    m_step = step;
    m_offset = offset;
    m_expected = quint8(packet.at(0));
    m_alsoAccepted = alsoAccepted;
    m_handler = std::move(onSuccess);
    m_waiting = true;
    if (!sendFrame(packet))
        return;
    m_responseTimer.start(m_responseTimeoutMs);
}

bool DfuFlasher::sendFrame(const QByteArray &packet)
{
    const QByteArray frame = slipEncode(packet);
    if (m_mtu > 0 && frame.size() > m_mtu) {
        fail(m_step, m_offset,
             tr("a request of %1 bytes does not fit the bootloader's MTU of %2 bytes")
                 .arg(frame.size())
                 .arg(m_mtu));
        return false;
    }
    m_port->send(packet);
    return true;
}

void DfuFlasher::onFrame(const QByteArray &frame)
{
    if (!m_running || frame.size() < 3 || quint8(frame.at(0)) != OpResponse)
        return;
    const quint8 opcode = quint8(frame.at(1));
    const quint8 result = quint8(frame.at(2));
    const quint8 extended = frame.size() > 3 ? quint8(frame.at(3)) : 0;
    // Writes are answered only when they fail (or by a receipt notification, a CRC answer).
    if (opcode == OpWrite && result != ResultSuccess) {
        refused(m_pumpStep, m_pumpPos, result, extended);
        return;
    }
    // Late answers to the Pings sent while waiting are not ours to take.
    if (!m_waiting || opcode != m_expected)
        return;
    m_responseTimer.stop();
    m_waiting = false;
    if (result != ResultSuccess && (m_alsoAccepted == 0 || result != m_alsoAccepted)) {
        refused(m_step, m_offset, result, extended);
        return;
    }
    const Handler handler = std::move(m_handler);
    m_handler = nullptr;
    handler(result == ResultSuccess ? frame.mid(3) : QByteArray());
}

void DfuFlasher::refused(Step step, qint64 offset, quint8 result, quint8 extendedError)
{
    const QString words = refusalText(result, extendedError);
    if (result == ResultExtendedError) {
        finish(Outcome::Rejected, tr("the bootloader refused %1: %2")
                                      .arg(FirmwarePackage::imageWords(image().kind), words));
        return;
    }
    fail(step, offset, tr("the bootloader answered: %1").arg(words));
}

void DfuFlasher::onLost(const QString &cause)
{
    if (!m_running)
        return;
    // After an image is activated the bootloader may restart: wait for it once more.
    if (m_atImageStart && m_imageIndex > 0) {
        m_responseTimer.stop();
        m_waiting = false;
        m_step = Step::Connect;
        m_port->connectTo(m_portName, m_readyTimeoutMs);
        return;
    }
    fail(m_waiting ? m_step : m_pumpStep, m_waiting ? m_offset : m_pumpPos, cause);
}

void DfuFlasher::onTimeout()
{
    if (!m_running || !m_waiting)
        return;
    m_waiting = false;
    fail(m_step, m_offset, tr("no answer within %1 ms").arg(m_responseTimeoutMs));
}

void DfuFlasher::startImage()
{
    m_atImageStart = true;
    m_commandTries = 0;
    request(Step::SelectCommand, 0, objectPacket(OpSelect, CommandObject),
            [this](const QByteArray &payload) {
                m_atImageStart = false;
                if (payload.size() < 12) {
                    fail(Step::SelectCommand, 0, tr("the answer is too short"));
                    return;
                }
                const QByteArray &init = image().initPacket;
                const quint32 maxSize = getU32(payload, 0);
                if (quint32(init.size()) > maxSize) {
                    fail(Step::SelectCommand, 0,
                         tr("the init packet has %1 bytes, the bootloader takes %2")
                             .arg(init.size())
                             .arg(maxSize));
                    return;
                }
                // The same init packet already there: an earlier flash was cut off.
                if (getU32(payload, 4) == quint32(init.size()) &&
                    getU32(payload, 8) == crc32(init)) {
                    request(Step::ExecuteCommand, init.size(), packet(OpExecute),
                            [this](const QByteArray &) { selectData(true); });
                    return;
                }
                createCommand();
            });
}

void DfuFlasher::createCommand()
{
    const QByteArray &init = image().initPacket;
    QByteArray create = objectPacket(OpCreate, CommandObject);
    putU32(create, quint32(init.size()));
    request(Step::CreateCommand, 0, create, [this](const QByteArray &) {
        m_writesSinceReceipt = 0;
        pump(Step::WriteCommand, &image().initPacket, 0, image().initPacket.size(),
             [this] { checkCommand(); });
    });
}

void DfuFlasher::checkCommand()
{
    const QByteArray &init = image().initPacket;
    request(
        Step::CrcCommand, init.size(), packet(OpCalculateCrc), [this](const QByteArray &payload) {
            const QByteArray &init = image().initPacket;
            if (payload.size() < 8) {
                fail(Step::CrcCommand, init.size(), tr("the answer is too short"));
                return;
            }
            if (getU32(payload, 0) != quint32(init.size()) || getU32(payload, 4) != crc32(init)) {
                if (++m_commandTries >= maxTries) {
                    fail(Step::CrcCommand, init.size(),
                         tr("the bootloader holds %1 bytes with CRC %2 after %3 tries, "
                            "expected %4 bytes with CRC %5")
                             .arg(getU32(payload, 0))
                             .arg(hex8(getU32(payload, 4)))
                             .arg(maxTries)
                             .arg(init.size())
                             .arg(hex8(crc32(init))));
                    return;
                }
                createCommand();
                return;
            }
            request(Step::ExecuteCommand, init.size(), packet(OpExecute),
                    [this](const QByteArray &) { selectData(false); });
        });
}

void DfuFlasher::selectData(bool resume)
{
    request(Step::SelectData, 0, objectPacket(OpSelect, DataObject),
            [this, resume](const QByteArray &payload) {
                if (payload.size() < 12) {
                    fail(Step::SelectData, 0, tr("the answer is too short"));
                    return;
                }
                m_maxObjectSize = getU32(payload, 0);
                if (m_maxObjectSize == 0) {
                    fail(Step::SelectData, 0, tr("the bootloader offers data objects of 0 bytes"));
                    return;
                }
                const QByteArray &firmware = image().firmware;
                const quint32 offset = getU32(payload, 4);
                if (!resume || offset == 0) {
                    resumeData(0);
                    return;
                }
                if (offset <= quint32(firmware.size()) &&
                    getU32(payload, 8) == crc32(firmware.constData(), qsizetype(offset))) {
                    resumeData(offset);
                    return;
                }
                // Data we would not send: start the image afresh.
                createCommand();
            });
}

// Of the whole package, so that a bar over several images never falls back.
void DfuFlasher::reportProgress(qint64 doneInImage)
{
    qint64 before = 0;
    qint64 total = 0;
    for (int i = 0; i < m_images.size(); ++i) {
        total += m_images.at(i).firmware.size();
        if (i < m_imageIndex)
            before += m_images.at(i).firmware.size();
    }
    emit progress(image().kind, before + doneInImage, total);
}

void DfuFlasher::resumeData(quint32 offset)
{
    const qint64 size = image().firmware.size();
    m_tries = 0;
    m_objectStart = offset - offset % m_maxObjectSize;
    m_objectEnd = qMin<qint64>(m_objectStart + m_maxObjectSize, size);
    m_crcAtObjectStart = crc32(image().firmware.constData(), m_objectStart);
    if (offset == 0) {
        reportProgress(0);
        if (!m_running)
            return; // stopped by a receiver
        createObject();
        return;
    }
    if (offset % m_maxObjectSize == 0) {
        // The object before may be complete but not executed yet; executing it again is
        // refused as not permitted by a bootloader that did.
        const qint64 done = offset;
        request(
            Step::ExecuteData, done, packet(OpExecute),
            [this, done, size](const QByteArray &) {
                reportProgress(done);
                if (!m_running)
                    return; // stopped by a receiver
                if (done >= size) {
                    imageDone();
                    return;
                }
                m_objectStart = done;
                m_objectEnd = qMin<qint64>(done + m_maxObjectSize, size);
                m_crcAtObjectStart = crc32(image().firmware.constData(), done);
                createObject();
            },
            ResultOperationNotPermitted);
        return;
    }
    // Part of an object arrived: send the rest of it.
    reportProgress(m_objectStart);
    if (!m_running)
        return; // stopped by a receiver
    m_writesSinceReceipt = 0;
    pump(Step::WriteData, &image().firmware, offset, m_objectEnd, [this] { checkObject(); });
}

void DfuFlasher::createObject()
{
    QByteArray create = objectPacket(OpCreate, DataObject);
    putU32(create, quint32(m_objectEnd - m_objectStart));
    request(Step::CreateData, m_objectStart, create, [this](const QByteArray &) {
        m_writesSinceReceipt = 0;
        pump(Step::WriteData, &image().firmware, m_objectStart, m_objectEnd,
             [this] { checkObject(); });
    });
}

void DfuFlasher::checkObject()
{
    request(Step::CrcData, m_objectEnd, packet(OpCalculateCrc), [this](const QByteArray &payload) {
        if (payload.size() < 8) {
            fail(Step::CrcData, m_objectEnd, tr("the answer is too short"));
            return;
        }
        const quint32 expected = crc32(image().firmware.constData() + m_objectStart,
                                       m_objectEnd - m_objectStart, m_crcAtObjectStart);
        if (getU32(payload, 0) != quint32(m_objectEnd) || getU32(payload, 4) != expected) {
            retryObject(tr("the bootloader holds %1 bytes with CRC %2, expected %3 bytes with "
                           "CRC %4")
                            .arg(getU32(payload, 0))
                            .arg(hex8(getU32(payload, 4)))
                            .arg(m_objectEnd)
                            .arg(hex8(expected)));
            return;
        }
        request(Step::ExecuteData, m_objectEnd, packet(OpExecute), [this](const QByteArray &) {
            const qint64 size = image().firmware.size();
            reportProgress(m_objectEnd);
            if (!m_running)
                return; // stopped by a receiver
            m_tries = 0;
            if (m_objectEnd >= size) {
                imageDone();
                return;
            }
            m_crcAtObjectStart = crc32(image().firmware.constData() + m_objectStart,
                                       m_objectEnd - m_objectStart, m_crcAtObjectStart);
            m_objectStart = m_objectEnd;
            m_objectEnd = qMin<qint64>(m_objectStart + m_maxObjectSize, size);
            createObject();
        });
    });
}

void DfuFlasher::retryObject(const QString &cause)
{
    if (++m_tries >= maxTries) {
        fail(m_step, m_offset, tr("%1, after %2 tries").arg(cause).arg(maxTries));
        return;
    }
    // Creating the object again drops what arrived of it.
    createObject();
}

void DfuFlasher::imageDone()
{
    if (++m_imageIndex >= m_images.size()) {
        finish(Outcome::Flashed, QString());
        return;
    }
    startImage();
}

void DfuFlasher::pump(Step step, const QByteArray *buffer, qint64 pos, qint64 end,
                      std::function<void()> done)
{
    m_pumpStep = step;
    m_pumpBuffer = buffer;
    m_pumpPos = pos;
    m_pumpEnd = end;
    m_pumpDone = std::move(done);
    pumpMore();
}

void DfuFlasher::pumpMore()
{
    while (m_pumpPos < m_pumpEnd) {
        const int count = slipFit(*m_pumpBuffer, int(m_pumpPos), int(m_pumpEnd - m_pumpPos), m_mtu);
        if (count == 0) {
            fail(m_pumpStep, m_pumpPos,
                 tr("not one byte fits the bootloader's MTU of %1 bytes").arg(m_mtu));
            return;
        }
        QByteArray write = packet(OpWrite);
        write.append(m_pumpBuffer->constData() + m_pumpPos, count);
        m_step = m_pumpStep;
        m_offset = m_pumpPos;
        if (!sendFrame(write))
            return;
        m_pumpPos += count;
        if (m_prn != 0 && ++m_writesSinceReceipt >= m_prn) {
            m_writesSinceReceipt = 0;
            // A receipt notification: the CRC of everything so far, before writing on.
            const Step crcStep = m_pumpStep == Step::WriteData ? Step::CrcData : Step::CrcCommand;
            const qint64 at = m_pumpPos;
            m_responseTimer.stop();
            m_step = crcStep;
            m_offset = at;
            m_expected = OpCalculateCrc;
            m_alsoAccepted = 0;
            m_waiting = true;
            m_handler = [this, crcStep, at](const QByteArray &payload) {
                const bool data = crcStep == Step::CrcData;
                const quint32 expected = data ? crc32(m_pumpBuffer->constData() + m_objectStart,
                                                      at - m_objectStart, m_crcAtObjectStart)
                                              : crc32(m_pumpBuffer->constData(), at);
                if (payload.size() < 8 || getU32(payload, 0) != quint32(at) ||
                    getU32(payload, 4) != expected) {
                    if (data) {
                        retryObject(tr("a receipt notification reports %1 bytes with CRC %2, "
                                       "expected %3 bytes with CRC %4")
                                        .arg(payload.size() < 8 ? 0 : getU32(payload, 0))
                                        .arg(hex8(payload.size() < 8 ? 0 : getU32(payload, 4)))
                                        .arg(at)
                                        .arg(hex8(expected)));
                    } else if (++m_commandTries >= maxTries) {
                        fail(crcStep, at,
                             tr("the init packet's CRC is wrong, after %1 tries").arg(maxTries));
                    } else {
                        createCommand();
                    }
                    return;
                }
                pumpMore();
            };
            m_responseTimer.start(m_responseTimeoutMs);
            return;
        }
    }
    const std::function<void()> done = std::move(m_pumpDone);
    m_pumpDone = nullptr;
    done();
}

QString DfuFlasher::where(Step step, qint64 offset) const
{
    const QString what = m_images.isEmpty() || m_imageIndex >= m_images.size()
                             ? QString()
                             : FirmwarePackage::imageWords(image().kind);
    QString doing;
    switch (step) {
    case Step::Connect:
        doing = tr("waiting for the bootloader");
        break;
    case Step::SetPrn:
        doing = tr("setting the receipt notifications");
        break;
    case Step::GetMtu:
        doing = tr("reading the bootloader's MTU");
        break;
    case Step::SelectCommand:
        doing = tr("selecting the init packet of %1").arg(what);
        break;
    case Step::CreateCommand:
        doing = tr("creating the init packet of %1").arg(what);
        break;
    case Step::WriteCommand:
        doing = tr("writing the init packet of %1").arg(what);
        break;
    case Step::CrcCommand:
        doing = tr("checking the CRC of the init packet of %1").arg(what);
        break;
    case Step::ExecuteCommand:
        doing = tr("executing the init packet of %1").arg(what);
        break;
    case Step::SelectData:
        doing = tr("selecting the data of %1").arg(what);
        break;
    case Step::CreateData:
        doing = tr("creating a data object of %1").arg(what);
        break;
    case Step::WriteData:
        doing = tr("writing %1").arg(what);
        break;
    case Step::CrcData:
        doing = tr("checking the CRC of %1").arg(what);
        break;
    case Step::ExecuteData:
        doing = tr("executing a data object of %1").arg(what);
        break;
    }
    return tr("%1 at offset %2").arg(doing).arg(offset);
}

void DfuFlasher::fail(Step step, qint64 offset, const QString &cause)
{
    finish(Outcome::Broken, tr("%1: %2").arg(where(step, offset), cause));
}

void DfuFlasher::finish(Outcome outcome, const QString &reason)
{
    if (!m_running)
        return;
    m_running = false;
    m_waiting = false;
    m_handler = nullptr;
    m_pumpDone = nullptr;
    m_responseTimer.stop();
    m_port->close();
    QTimer::singleShot(0, this, [this, outcome, reason] { emit finished(outcome, reason); });
}
