/*
 * Drives UsbDevice against an emulated sensor and compares what it reports (return values, result
 * codes, data, log lines) with what the emulated bus recorded (opens, live handles, transfers). Qt
 * Test calls init() before and cleanup() after each test function, so no device, fault or recorded
 * transfer carries over to the next. Transfers are asynchronous: write() and read() start one, run
 * the event loop until its callback fires and hand back an Outcome.
 */
#include "emulatedsensor.h"
#include "logcapture.h"
#include "urbtrace.h"
#include "usbdevice.h"
#include "withoutlibusb.h"

#include <QtTest>

#include <libusb.h>

#include <memory>
#include <unistd.h>

namespace {
constexpr quint16 VID = 0x1915;
constexpr quint16 APP_PID = 0x5203;
constexpr quint32 TIMEOUT_MS = 500;
// The single byte 0x13, which urbTrace() shows as "01< 13".
const QByteArray VERSION_REQUEST("\x13", 1);

// One transfer's end as done saw it.
struct Outcome
{
    bool ended = false;
    // Neither success (0) nor a libusb error (negative), so a transfer that never ended cannot
    // pass a comparison with a real code.
    int result = 1;
    QByteArray data;
};

// The callback keeps only the pointer: the Outcome must stay alive until the transfer has ended or
// can no longer report.
UsbDevice::Done into(Outcome *outcome)
{
    return [outcome](int result, const QByteArray &data) {
        *outcome = Outcome{true, result, data};
    };
}

// Starts one transfer and waits for its end (bounded by the transfer's own timeout). done
// never runs inside the call that submitted it.
Outcome write(UsbDevice &usb, const QByteArray &data)
{
    Outcome outcome;
    usb.write(data, TIMEOUT_MS, into(&outcome));
    // 99 is no libusb code either, so a callback that ran too early fails the caller's check on
    // the result.
    if (outcome.ended)
        return Outcome{true, 99, "ended inside the call"};
    // Runs the event loop so that the callback can arrive. 5000 ms is ten times TIMEOUT_MS, so the
    // transfer's own timeout comes first.
    const bool ended = QTest::qWaitFor([&outcome] { return outcome.ended; }, 5000);
    Q_UNUSED(ended); // the caller checks outcome.ended
    return outcome;
}

Outcome read(UsbDevice &usb, int length)
{
    Outcome outcome;
    usb.read(length, TIMEOUT_MS, into(&outcome));
    if (outcome.ended)
        return Outcome{true, 99, "ended inside the call"};
    const bool ended = QTest::qWaitFor([&outcome] { return outcome.ended; }, 5000);
    Q_UNUSED(ended); // the caller checks outcome.ended
    return outcome;
}

// Which of several equal devices comes first is libusb's list order; ask libusb itself.
QString firstListedNode(quint16 vendorId, quint16 productId)
{
    libusb_context *context = nullptr;
    if (libusb_init(&context) != 0)
        return QString();
    QString node;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // A failed listing gives a negative count, so the loop is skipped and the node stays empty.
    for (ssize_t i = 0; i < count && node.isEmpty(); ++i) {
        libusb_device_descriptor descriptor = {};
        libusb_get_device_descriptor(list[i], &descriptor);
        // usbfs paths pad both numbers to three digits: bus 1, address 5 gives
        // /dev/bus/usb/001/005.
        if (descriptor.idVendor == vendorId && descriptor.idProduct == productId)
            node = QStringLiteral("/dev/bus/usb/%1/%2")
                       .arg(libusb_get_bus_number(list[i]), 3, 10, QLatin1Char('0'))
                       .arg(libusb_get_device_address(list[i]), 3, 10, QLatin1Char('0'));
    }
    // Without a list there is nothing to free. The 1 also drops the reference held on each device,
    // which has to happen before libusb_exit().
    if (count >= 0)
        libusb_free_device_list(list, 1);
    libusb_exit(context);
    return node;
}

QStringList openedLines(const LogCapture &log)
{
    return log.messages(QtDebugMsg).filter(QStringLiteral("Opened device"));
}
} // namespace

// UsbDevice against the emulated sensor: what libusb really did on the (emulated) bus.
class TestUsbDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensFirstOfTwoMatchingDevices();
    void reopenReleasesOldHandle();
    void openWithoutMatchReportsSuccessCode();
    void openAfterDeviceLeftBetweenScans();
    void timeoutIsReportedAndHandleStaysOpen();
    void shortReadGivesWhatCame();
    void closeEndsTransfersUnreported();
    void failedClaimKeepsHandle();
    void destructorClosesHandle();
    void failedInitFailsEverythingWithoutLibusb();

private:
    // Outlives every UsbDevice a test makes, as those are gone when the test function returns,
    // before cleanup().
    std::unique_ptr<EmulatedSensor> m_emu;
};

void TestUsbDevice::init()
{
    // Before any libusb context of the test: a context made earlier sees no devices.
    m_emu = std::make_unique<EmulatedSensor>();
}

void TestUsbDevice::cleanup()
{
    m_emu.reset();
}

void TestUsbDevice::opensFirstOfTwoMatchingDevices()
{
    // Differs in build name only, so both units match the same vendor and product ids.
    EmulatedSensor::Firmware second;
    second.buildName = "Other";
    m_emu->plugApplication();
    m_emu->plugApplication(second);
    LogCapture log;
    UsbDevice usb;

    const QString first = firstListedNode(VID, APP_PID);
    // An empty or foreign node stops the test here; the next line would otherwise take it for unit
    // 1.
    QVERIFY(first == m_emu->usbNode(0) || first == m_emu->usbNode(1));
    const int expected = first == m_emu->usbNode(0) ? 0 : 1;

    QVERIFY(usb.isPresent(VID, APP_PID));
    QVERIFY(usb.open(VID, APP_PID));
    QCOMPARE(openedLines(log), QStringList{"Opened device : LIBUSB_SUCCESS"});
    QCOMPARE(m_emu->opens(expected), 1);
    // The other unit: 1 - 0 = 1 and 1 - 1 = 0. Neither the presence test nor the search may have
    // opened it.
    QCOMPARE(m_emu->opens(1 - expected), 0);

    QCOMPARE(write(usb, VERSION_REQUEST).result, 0);
    const auto urbs = m_emu->urbs();
    QCOMPARE(urbs.size(), 1);
    QCOMPARE(urbs[0].unit, expected);
    QCOMPARE(urbTrace(urbs), QStringList{"01< 13"});
    QCOMPARE(usb.lastResult(), 0);
    QCOMPARE(usb.lastErrorName(), "LIBUSB_SUCCESS");
}

void TestUsbDevice::reopenReleasesOldHandle()
{
    m_emu->plugApplication();
    UsbDevice usb;

    QVERIFY(usb.open(VID, APP_PID));
    QCOMPARE(m_emu->openHandles(0), 1);
    QVERIFY(usb.open(VID, APP_PID));
    QCOMPARE(m_emu->opens(0), 2);
    // Two opens but one live handle means the first was closed. The check polls with the event
    // loop running, so the release may show up after open() has returned.
    QTRY_COMPARE(m_emu->openHandles(0), 1);

    // Released before the search, so an open that finds nothing leaves nothing open.
    QVERIFY(!usb.open(VID, 0x9999));
    QTRY_COMPARE(m_emu->openHandles(0), 0);
    QCOMPARE(m_emu->opens(0), 2);
}

// Finding no device is not a libusb error: open() returns false while the code stays 0, so callers
// must go by the returned bool.
void TestUsbDevice::openWithoutMatchReportsSuccessCode()
{
    LogCapture log;
    UsbDevice usb;

    QVERIFY(!usb.isPresent(VID, APP_PID));
    QVERIFY(!usb.open(VID, APP_PID));
    QCOMPARE(usb.lastResult(), 0);
    QCOMPARE(usb.lastErrorName(), "LIBUSB_SUCCESS");
    QVERIFY(openedLines(log).isEmpty());
}

void TestUsbDevice::openAfterDeviceLeftBetweenScans()
{
    m_emu->plugApplication();
    LogCapture log;
    UsbDevice usb;

    QVERIFY(usb.isPresent(VID, APP_PID));
    // The earlier isPresent() answer is stale from here on, and open() has to notice that by
    // itself.
    m_emu->unplug();
    QVERIFY(!usb.open(VID, APP_PID));
    QCOMPARE(usb.lastResult(), 0);
    QCOMPARE(usb.lastErrorName(), "LIBUSB_SUCCESS");
    QVERIFY(openedLines(log).isEmpty());
    QCOMPARE(m_emu->opens(0), 0);
}

void TestUsbDevice::timeoutIsReportedAndHandleStaysOpen()
{
    m_emu->plugApplication();
    UsbDevice usb;
    QVERIFY(usb.open(VID, APP_PID));
    QVERIFY(usb.claimInterface());

    // Nothing was asked, so the firmware has nothing to send: a real libusb timeout.
    const Outcome timedOut = read(usb, 1);
    QVERIFY(timedOut.ended);
    QCOMPARE(timedOut.result, int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(timedOut.data, QByteArray());
    QCOMPARE(usb.lastResult(), int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(usb.lastErrorName(), "LIBUSB_ERROR_TIMEOUT");
    auto urbs = m_emu->urbs();
    QCOMPARE(urbTrace(urbs), QStringList{"81> 1: timeout"});
    // 100 ms of slack below the 500 ms timeout, yet enough to tell a real wait from a read that
    // failed at once.
    QVERIFY2(urbs[0].pendingMs >= 400, qPrintable(QString::number(urbs[0].pendingMs)));

    // The presence test neither touches the recorded code nor opens anything.
    QVERIFY(usb.isPresent(VID, APP_PID));
    QCOMPARE(usb.lastResult(), int(LIBUSB_ERROR_TIMEOUT));
    QCOMPARE(m_emu->opens(0), 1);

    // The same handle still works after the timeout; the trace then holds the timed-out read and
    // this write.
    QCOMPARE(write(usb, VERSION_REQUEST).result, 0);
    QCOMPARE(usb.lastErrorName(), "LIBUSB_SUCCESS");
    QCOMPARE(m_emu->urbs().size(), 2);
}

void TestUsbDevice::shortReadGivesWhatCame()
{
    EmulatedSensor::Faults faults;
    faults.shortReads.insert(2, 3); // block 1: only the version bytes
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    UsbDevice usb;
    QVERIFY(usb.open(VID, APP_PID));
    QVERIFY(usb.claimInterface());
    QCOMPARE(write(usb, VERSION_REQUEST).result, 0);
    // The length is given because a zero byte would end a plain C string.
    QCOMPARE(read(usb, 1).data, QByteArray(1, '\0'));

    // Fewer bytes than asked is still success: 8 requested, 3 delivered, result 0.
    const Outcome block = read(usb, 8);
    QCOMPARE(block.result, 0);
    QCOMPARE(block.data, QByteArray("\x01\x02\x03"));
    QCOMPARE(urbTrace(m_emu->urbs()), (QStringList{"01< 13", "81> 1: 00", "81> 8: 010203"}));
}

void TestUsbDevice::closeEndsTransfersUnreported()
{
    m_emu->plugApplication();
    UsbDevice usb;
    QVERIFY(usb.open(VID, APP_PID));
    QVERIFY(usb.claimInterface());
    Outcome outcome;
    usb.read(1, TIMEOUT_MS, into(&outcome));
    // Wait until the read has reached the bus, so that close() meets a transfer really in flight.
    QTRY_COMPARE(urbTrace(m_emu->urbs()), QStringList{"81> 1: pending"});

    usb.close();
    // Given back to the kernel and the handle released at once, not at the timeout.
    QCOMPARE(m_emu->urbs().value(0).outcome, EmulatedSensor::UrbOutcome::TimedOut);
    QTRY_COMPARE(m_emu->openHandles(0), 0);
    // 600 ms, past the moment the read would have timed out, so a late callback would be caught.
    QTest::qWait(int(TIMEOUT_MS) + 100);
    QVERIFY(!outcome.ended);
}

void TestUsbDevice::failedClaimKeepsHandle()
{
    EmulatedSensor::Faults faults;
    faults.claimBusy = true;
    m_emu->setFaults(faults);
    m_emu->plugApplication();
    LogCapture log;
    UsbDevice usb;
    QVERIFY(usb.open(VID, APP_PID));

    QVERIFY(!usb.claimInterface());
    QCOMPARE(usb.lastResult(), int(LIBUSB_ERROR_BUSY));
    QCOMPARE(usb.lastErrorName(), "LIBUSB_ERROR_BUSY");
    QCOMPARE(log.messages(QtDebugMsg),
             (QStringList{"Opened device : LIBUSB_SUCCESS", "Error claiming interface"}));

    // The failed claim left the handle open and usable: a write still goes out on it.
    QCOMPARE(write(usb, VERSION_REQUEST).result, 0);
    QCOMPARE(urbTrace(m_emu->urbs()), QStringList{"01< 13"});
    QCOMPARE(m_emu->openHandles(0), 1);
}

void TestUsbDevice::destructorClosesHandle()
{
    m_emu->plugApplication();
    {
        UsbDevice usb;
        QVERIFY(usb.open(VID, APP_PID));
        QCOMPARE(m_emu->openHandles(0), 1);
    }
    QTRY_COMPARE(m_emu->openHandles(0), 0);
}

void TestUsbDevice::failedInitFailsEverythingWithoutLibusb()
{
    // With a matching sensor plugged in, the failures below can only come from libusb not having
    // started.
    m_emu->plugApplication();
    LogCapture log;

    auto usb = makeWithoutLibusb<UsbDevice>(*m_emu);
    QVERIFY(usb);

    const int code = usb->lastResult();
    QVERIFY(code < 0);
    const QString name = QString::fromLatin1(usb->lastErrorName());
    QCOMPARE(name, QString::fromLatin1(libusb_error_name(code)));
    QCOMPARE(log.messages(QtDebugMsg),
             QStringList{QStringLiteral("libusb_init failed : %1 %2").arg(code).arg(name)});

    QVERIFY(!usb->isPresent(VID, APP_PID));
    QVERIFY(!usb->open(VID, APP_PID));
    QVERIFY(!usb->claimInterface());
    // Even without libusb the callback comes through the event loop, not inside the call, and
    // carries the code from the failed init.
    const Outcome written = write(*usb, VERSION_REQUEST);
    QVERIFY(written.ended);
    QCOMPARE(written.result, code);
    QCOMPARE(read(*usb, 8).result, code);
    QCOMPARE(usb->lastResult(), code);
    QCOMPARE(m_emu->opens(0), 0);
    QVERIFY(m_emu->urbs().isEmpty());
    usb.reset();
}

QTEST_GUILESS_MAIN(TestUsbDevice)
#include "tst_usbdevice.moc"
