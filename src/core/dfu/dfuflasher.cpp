/*
 * Writes a firmware package to a serial DFU bootloader, one image after another, as a chain of
 * requests whose callbacks start the next step. For each image the init packet is sent and
 * executed first, then the firmware in objects that are created, written, checked by CRC and
 * executed. Between images the chip resets and the port is found and opened again. The member
 * state describes the one object in work, so only one flash runs at a time, and every ending goes
 * through finish().
 */
#include "dfuflasher.h"

#include "dfuport.h"
#include "logging.h"
#include "serialdfu.h"

using namespace SerialDfu;

namespace {

// Eight digits with leading zeros, so that two CRCs line up in a message: 0x1a2b becomes
// "0x00001a2b".
QString hex8(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

DfuFlasher::DfuFlasher(QObject *parent)
    : Flasher(parent)
    , m_port(new DfuPort(this))
    , m_requests(new DfuRequests(m_port, this))
{
    m_port->setPingInterval(defaultPingIntervalMs);
    m_requests->setResponseTimeout(defaultResponseTimeoutMs);
    connect(&m_finder, &QTimer::timeout, this, &DfuFlasher::lookForBootloader);
    connect(m_port, &DfuPort::ready, this, &DfuFlasher::onReady);
    connect(m_port, &DfuPort::notReady, this, &DfuFlasher::onNotReady);
    connect(m_requests, &DfuRequests::failed, this, &DfuFlasher::onFailed);
}

DfuFlasher::~DfuFlasher() = default;

void DfuFlasher::setPingInterval(int ms)
{
    // The bounded copy paces the search for the port after a reset: 5 becomes 10 and 500 becomes
    // 100.
    m_pingIntervalMs = qBound(10, ms, 100);
    m_port->setPingInterval(ms);
}

QString DfuFlasher::description() const
{
    return QStringLiteral("built-in");
}

void DfuFlasher::flash(const FirmwarePackage &package, const QString &port, int readyTimeoutMs)
{
    // The second call is dropped with a log line only; the finished() that follows belongs to the
    // flash already running.
    if (m_running) {
        qCWarning(lcTool) << "DfuFlasher: a flash is already running; not starting another";
        return;
    }
    // Set before the check for an empty package, because finish() does nothing unless a flash is
    // running.
    m_running = true;
    // Kept because the same limit applies again to the bootloader's return after each image.
    m_readyTimeoutMs = readyTimeoutMs;
    m_images = package.images();
    m_totalBytes = package.firmwareBytes();
    m_imageIndex = 0;
    m_finalExecuteSent = false;
    if (m_images.isEmpty()) {
        finish(Outcome::NotStarted, tr("the package holds no image"));
        return;
    }
    connectTo(port, readyTimeoutMs);
}

void DfuFlasher::stop(int killAfterMs)
{
    // Nothing to wait for: the bootloader keeps what was executed and drops the rest.
    Q_UNUSED(killAfterMs)
    if (m_running)
        finish(Outcome::Stopped, tr("stopped"));
}

// Called before the request it describes: where() builds the error text from it, and Step::Reset
// changes how failures and the port search are treated.
void DfuFlasher::at(Step step, qint64 offset)
{
    m_step = step;
    m_offset = offset;
}

void DfuFlasher::connectTo(const QString &port, int deadlineMs)
{
    at(Step::Connect, 0);
    // Remembers the latest name, so the search after the next reset starts from where the
    // bootloader was last seen.
    m_portName = port;
    m_port->connectTo(port, deadlineMs);
}

// Runs after every connection, also after the reset between images, so the receipt interval and
// the MTU are negotiated afresh before startImage() takes the image at m_imageIndex.
void DfuFlasher::onReady()
{
    if (!m_running)
        return;
    at(Step::SetPrn, 0);
    m_requests->setPrn(m_prn, [this] {
        at(Step::GetMtu, 0);
        m_requests->getMtu([this](quint16 mtu) {
            m_maxWriteData = maxWriteData(mtu);
            if (m_maxWriteData <= 0) {
                fail(Outcome::Unanswered,
                     tr("its MTU of %1 bytes leaves no room for data in a write").arg(mtu));
                return;
            }
            startImage();
        });
    });
}

void DfuFlasher::onNotReady(bool opened, const QString &reason)
{
    if (!m_running)
        return;
    // A port that never opened is a flash that never started; a silent bootloader is not.
    if (!opened && m_imageIndex == 0)
        finish(Outcome::NotStarted, reason);
    else
        fail(Outcome::Unanswered, reason);
}

// A missing answer to the Execute that completes an image is treated apart from other failures,
// because the work may be done all the same. Failures during Step::Reset are ignored: the port is
// expected to go away then.
void DfuFlasher::onFailed(const DfuRequests::Error &error)
{
    if (!m_running || m_step == Step::Reset)
        return;
    const bool unanswered = error.failure == DfuRequests::Failure::Lost ||
                            error.failure == DfuRequests::Failure::Timeout;
    if (m_finalExecuteSent && unanswered) {
        // The image is complete on the bootloader's side, which may reset before it answers.
        m_finalExecuteSent = false;
        if (!lastImage()) {
            qCDebug(lcTool) << "No answer to the last Execute of" << image().kind << "("
                            << error.cause << "); waiting for the bootloader to come back";
            // Before the index moves on, since reportProgress() counts the bytes as those of the
            // current image.
            reportProgress(image().firmware.size());
            if (!m_running)
                return; // stopped by a receiver
            ++m_imageIndex;
            awaitReset();
            return;
        }
        // After the last image no further connection would show whether it was taken, so the
        // outcome stays open instead of counting as success or failure.
        finish(Outcome::Unconfirmed, tr("%1: %2").arg(where(), error.cause));
        return;
    }
    switch (error.failure) {
    case DfuRequests::Failure::Lost:
        fail(Outcome::Broken, error.cause);
        return;
    case DfuRequests::Failure::Timeout:
    case DfuRequests::Failure::Unexpected:
        fail(Outcome::Unanswered, error.cause);
        return;
    case DfuRequests::Failure::Refused:
        // Only an extended error counts as the bootloader rejecting the image. Other refusals are
        // reported with the step they happened in.
        if (error.result == ResultExtendedError) {
            finish(Outcome::Rejected,
                   tr("the bootloader refused %1: %2")
                       .arg(FirmwarePackage::imageWords(image().kind), error.cause));
            return;
        }
        fail(Outcome::Unanswered, tr("the bootloader answered: %1").arg(error.cause));
        return;
    }
}

// --- the init packet -----------------------------------------------------------------------

void DfuFlasher::startImage()
{
    m_finalExecuteSent = false;
    m_tries = 0;
    at(Step::SelectCommand, 0);
    m_requests->select(CommandObject, [this](const DfuRequests::Selected &selected) {
        const QByteArray &init = image().initPacket;
        if (quint32(init.size()) > selected.maxSize) {
            finish(Outcome::Rejected,
                   tr("the bootloader takes init packets of at most %1 bytes; that of %2 has %3")
                       .arg(selected.maxSize)
                       .arg(FirmwarePackage::imageWords(image().kind))
                       .arg(init.size()));
            return;
        }
        // The same init packet already there: an earlier flash was cut off.
        if (selected.offset == quint32(init.size()) && selected.crc == crc32(init)) {
            at(Step::ExecuteCommand, init.size());
            m_requests->execute([this] { selectData(true); });
            return;
        }
        createCommand();
    });
}

// Sends the init packet as one object from byte 0. It leaves m_tries alone, because retryObject()
// comes through here and its count must go on.
void DfuFlasher::createCommand()
{
    m_command = true;
    m_objectStart = 0;
    m_objectEnd = image().initPacket.size();
    m_crcAtObjectStart = 0;
    at(Step::CreateCommand, 0);
    m_requests->create(CommandObject, quint32(m_objectEnd), [this] { writeObject(0); });
}

// --- the firmware --------------------------------------------------------------------------

void DfuFlasher::selectData(bool resuming)
{
    at(Step::SelectData, 0);
    m_requests->select(DataObject, [this, resuming](const DfuRequests::Selected &selected) {
        m_maxObjectSize = selected.maxSize;
        // A size of 0 would make the division in resume() fail and nextObject() create empty
        // objects without end.
        if (m_maxObjectSize == 0) {
            fail(Outcome::Unanswered, tr("it offers data objects of 0 bytes"));
            return;
        }
        if (!resuming || selected.offset == 0) {
            nextObject(0, 0);
            return;
        }
        resume(selected);
    });
}

// Continues an interrupted image, with a non-zero offset. Take objects of 4096 bytes and a
// firmware of 10000: offset 8192 or 10000 is the end of an object, which is executed; offset 5000
// lies inside the object from 4096 to 8192, and writing goes on at 5000.
void DfuFlasher::resume(const DfuRequests::Selected &selected)
{
    const QByteArray &firmware = image().firmware;
    const qint64 offset = selected.offset;
    // The length is tested first, so that the CRC is not computed past the end of the firmware.
    if (offset > firmware.size() || selected.crc != crc32(firmware.constData(), offset)) {
        // Data we would not send: the image starts afresh.
        createCommand();
        return;
    }
    m_command = false;
    if (offset % m_maxObjectSize == 0 || offset == firmware.size()) {
        // The object before may be complete but not executed yet; executing it again is
        // refused as not permitted by a bootloader that did.
        const bool final = offset == firmware.size();
        at(Step::ExecuteData, offset);
        m_finalExecuteSent = final;
        m_requests->execute([this, offset, crc = selected.crc] { objectExecuted(offset, crc); },
                            true);
        return;
    }
    // Part of an object arrived: the rest of it.
    m_tries = 0;
    m_objectStart = offset - offset % m_maxObjectSize;
    m_objectEnd = qMin<qint64>(m_objectStart + m_maxObjectSize, firmware.size());
    // The CRC up to the object's start, not up to offset: a retry writes the object again from its
    // start and needs this value.
    m_crcAtObjectStart = crc32(firmware.constData(), m_objectStart);
    reportProgress(m_objectStart);
    if (!m_running)
        return; // stopped by a receiver
    writeObject(offset);
}

// crcBefore is the CRC of all firmware before start, because the checksum runs over the whole
// image and not over single objects. The count of tries begins anew with each object.
void DfuFlasher::nextObject(qint64 start, quint32 crcBefore)
{
    m_command = false;
    m_tries = 0;
    m_objectStart = start;
    m_objectEnd = qMin<qint64>(start + m_maxObjectSize, image().firmware.size());
    m_crcAtObjectStart = crcBefore;
    if (start == 0) {
        reportProgress(0);
        if (!m_running)
            return; // stopped by a receiver
    }
    createObject();
}

void DfuFlasher::createObject()
{
    at(Step::CreateData, m_objectStart);
    // The last object is shorter: with 4096-byte objects and 10000 bytes of firmware it starts at
    // 8192 and is created with 1808.
    m_requests->create(DataObject, quint32(m_objectEnd - m_objectStart),
                       [this] { writeObject(m_objectStart); });
}

// --- writing one object --------------------------------------------------------------------

const QByteArray &DfuFlasher::objectBytes() const
{
    return m_command ? image().initPacket : image().firmware;
}

// from differs from the object's start only when resume() continues inside an object; the CRC of
// what is already there is then computed from the image's first byte.
void DfuFlasher::writeObject(qint64 from)
{
    m_writePos = from;
    m_writeCrc = from == m_objectStart ? m_crcAtObjectStart
                                       : crc32(objectBytes().constData(), qsizetype(from));
    m_writesSinceReceipt = 0;
    writeMore();
}

// Frames of whole words up to the object's end; every PRN-th write is confirmed before more.
void DfuFlasher::writeMore()
{
    const QByteArray &bytes = objectBytes();
    while (m_writePos < m_objectEnd) {
        // The last write of an object is cut so that it does not run into the next one.
        const int count = int(qMin<qint64>(m_maxWriteData, m_objectEnd - m_writePos));
        const char *data = bytes.constData() + m_writePos;
        at(m_command ? Step::WriteCommand : Step::WriteData, m_writePos);
        m_requests->write(data, count);
        m_writeCrc = crc32(data, count, m_writeCrc);
        m_writePos += count;
        // With m_prn 0 no receipts are expected and the loop runs to the object's end. With 16,
        // the loop stops after each 16th write and the receipt's callback enters writeMore()
        // again.
        if (m_prn == 0 || ++m_writesSinceReceipt < m_prn)
            continue;
        m_writesSinceReceipt = 0;
        // Copies for the callback, which compares the receipt with the state at this write.
        const qint64 pos = m_writePos;
        const quint32 crc = m_writeCrc;
        m_requests->awaitReceipt([this, pos, crc](const DfuRequests::Checksum &receipt) {
            if (receipt.offset != quint32(pos) || receipt.crc != crc) {
                retryObject(tr("a receipt notification reports %1 bytes with CRC %2, expected "
                               "%3 bytes with CRC %4")
                                .arg(receipt.offset)
                                .arg(hex8(receipt.crc))
                                .arg(pos)
                                .arg(hex8(crc)));
                return;
            }
            writeMore();
        });
        return;
    }
    checkObject();
}

// Offset and CRC are counted from the image's first byte, so the second object of 4096 bytes is
// expected to report 8192. Only a match leads to Execute, which makes the object permanent.
void DfuFlasher::checkObject()
{
    at(m_command ? Step::CrcCommand : Step::CrcData, m_objectEnd);
    m_requests->calculateCrc([this](const DfuRequests::Checksum &checksum) {
        if (checksum.offset != quint32(m_objectEnd) || checksum.crc != m_writeCrc) {
            retryObject(
                tr("the bootloader holds %1 bytes with CRC %2, expected %3 bytes with CRC %4")
                    .arg(checksum.offset)
                    .arg(hex8(checksum.crc))
                    .arg(m_objectEnd)
                    .arg(hex8(m_writeCrc)));
            return;
        }
        executeObject();
    });
}

void DfuFlasher::executeObject()
{
    const bool command = m_command;
    const bool final = !command && m_objectEnd >= image().firmware.size();
    at(command ? Step::ExecuteCommand : Step::ExecuteData, m_objectEnd);
    // Set before the request goes out, since onFailed() needs it if the answer never comes. An
    // init packet is never final: its firmware is still to follow.
    m_finalExecuteSent = final;
    m_requests->execute([this, command] {
        if (command) {
            selectData(false);
            return;
        }
        objectExecuted(m_objectEnd, m_writeCrc);
    });
}

// The firmware up to end is executed (crc: its CRC): the next object, or the next image.
void DfuFlasher::objectExecuted(qint64 end, quint32 crc)
{
    m_finalExecuteSent = false;
    reportProgress(end);
    if (!m_running)
        return; // stopped by a receiver
    if (end >= image().firmware.size())
        imageDone();
    else
        nextObject(end, crc);
}

void DfuFlasher::retryObject(const QString &cause)
{
    // Counts the failed try first: with a limit of 3, the object is sent at most three times and
    // the third mismatch ends the flash.
    if (++m_tries >= maxTries) {
        // The bytes were damaged on the way each time: the link is at fault.
        fail(Outcome::Broken, tr("%1, after %2 tries").arg(cause).arg(maxTries));
        return;
    }
    // Creating the object again drops what arrived of it.
    if (m_command)
        createCommand();
    else
        createObject();
}

// --- images --------------------------------------------------------------------------------

void DfuFlasher::imageDone()
{
    // The last image needs no wait for the bootloader, as nothing more is to be sent.
    if (lastImage()) {
        finish(Outcome::Flashed, QString());
        return;
    }
    // Moved on before the wait: lookForBootloader() takes the image just written as m_imageIndex -
    // 1.
    ++m_imageIndex;
    awaitReset();
}

// An image activated resets the chip: its port goes away and the bootloader comes back,
// perhaps under another name, before the next image.
void DfuFlasher::awaitReset()
{
    at(Step::Reset, 0);
    m_requests->cancel();
    m_port->close();
    m_resetDeadline.setRemainingTime(m_readyTimeoutMs);
    // Without a finder the port is expected back under its old name, and the connection attempt
    // itself does the waiting.
    if (!m_portFinder) {
        connectTo(m_portName, m_readyTimeoutMs);
        return;
    }
    m_finder.start(m_pingIntervalMs);
    // Looks once at once, without waiting for the timer's first tick.
    lookForBootloader();
}

void DfuFlasher::lookForBootloader()
{
    if (!m_running || m_step != Step::Reset) {
        m_finder.stop();
        return;
    }
    const QString port = m_portFinder(m_portName);
    if (!port.isEmpty()) {
        m_finder.stop();
        qCDebug(lcTool) << "Bootloader back on" << port << "for" << image().kind;
        // The connection gets only what is left of the limit: found after 3000 of 10000 ms, it has
        // 7000. At least 1 ms is passed on, even when the port turns up at the very end.
        connectTo(port, int(qMax<qint64>(1, m_resetDeadline.remainingTime())));
        return;
    }
    if (!m_resetDeadline.hasExpired())
        return;
    m_finder.stop();
    finish(Outcome::Unanswered,
           tr("%1 was written, but no bootloader came back within %2 ms")
               .arg(FirmwarePackage::imageWords(m_images.at(m_imageIndex - 1).kind))
               .arg(m_readyTimeoutMs));
}

// Of the whole package, so that a bar over several images never falls back.
void DfuFlasher::reportProgress(qint64 doneInImage)
{
    qint64 before = 0;
    for (int i = 0; i < m_imageIndex; ++i)
        before += m_images.at(i).firmware.size();
    // For images of 20000 and 100000 bytes, 4096 bytes into the second is told as 24096. A
    // receiver may call stop() from this signal, so callers that go on afterwards check m_running
    // first.
    emit progress(image().kind, before + doneInImage, m_totalBytes);
}

// Tells the step last noted by at(), with the offset within the init packet or firmware. The index
// is checked before image() is used.
QString DfuFlasher::where() const
{
    const QString what =
        m_imageIndex < m_images.size() ? FirmwarePackage::imageWords(image().kind) : QString();
    QString doing;
    switch (m_step) {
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
    case Step::Reset:
        doing = tr("waiting for the bootloader to come back");
        break;
    }
    return tr("%1 at offset %2").arg(doing).arg(m_offset);
}

// For failures where the step matters: it puts where() before the cause, so it must be called
// before at() notes another step. Callers of finish() give a complete sentence themselves.
void DfuFlasher::fail(Outcome outcome, const QString &cause)
{
    finish(outcome, tr("%1: %2").arg(where(), cause));
}

void DfuFlasher::finish(Outcome outcome, const QString &reason)
{
    // Only the first ending counts, so a late callback or a second stop() does not produce another
    // finished().
    if (!m_running)
        return;
    m_running = false;
    m_finalExecuteSent = false;
    m_finder.stop();
    m_requests->cancel();
    m_port->close();
    // Emitted from the event loop, so flash() and stop() return before their caller hears of the
    // end, and a receiver finds the port closed and m_running false.
    QTimer::singleShot(0, this, [this, outcome, reason] { emit finished(outcome, reason); });
}
