#include "nrfutilwrapper.h"

#include <QtTest>

#include <csignal>

#include <QFile>
#include <QTemporaryDir>

namespace {
QStringList g_log;
void recordMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}
} // namespace

Q_DECLARE_METATYPE(QProcess::ExitStatus)

class TestNrfUtilWrapper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyPortAnswersAtOnce();
    void passesArgumentsUnchanged_data();
    void passesArgumentsUnchanged();
    void passesExitUnchanged_data();
    void passesExitUnchanged();
    void logsOutputBeforeAnswering();
    void missingToolAnswersOnce();

private:
    QStringList recordedArgs(int invocation) const;

    QTemporaryDir m_dir;
    QString m_tool;
    QString m_record;
    QtMessageHandler m_previousHandler = nullptr;
};

void TestNrfUtilWrapper::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(m_dir.isValid());
    // The tool's program is a setting read once; point it at a path this test controls.
    m_tool = m_dir.filePath(QStringLiteral("nrfutil"));
    qputenv("ORVIK_DFU_TOOL", QFile::encodeName(m_tool));
}

void TestNrfUtilWrapper::init()
{
    QFile::remove(m_tool);
    QVERIFY(QFile::link(QStringLiteral(FAKE_DFU_TOOL), m_tool));
    m_record = m_dir.filePath(
        QStringLiteral("record-%1").arg(QTest::currentTestFunction()) +
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    QVERIFY(QDir().mkpath(m_record));
    qputenv("FAKE_DFU_RECORD", QFile::encodeName(m_record));
    qputenv("FAKE_DFU_EXITS", "0");
    g_log.clear();
    m_previousHandler = qInstallMessageHandler(recordMessage);
}

void TestNrfUtilWrapper::cleanup()
{
    qInstallMessageHandler(m_previousHandler);
}

QStringList TestNrfUtilWrapper::recordedArgs(int invocation) const
{
    QFile file(m_record + QStringLiteral("/%1.args").arg(invocation));
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not run>")};
    QStringList args = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    args.removeLast(); // after the final line feed
    return args;
}

void TestNrfUtilWrapper::emptyPortAnswersAtOnce()
{
    NrfUtilWrapper wrapper;
    QSignalSpy completed(&wrapper, &NrfUtilWrapper::updateCompleted);
    QSignalSpy started(&wrapper, &NrfUtilWrapper::updateStarted);
    wrapper.startUpdate(QStringLiteral("dl/app.zip"), QString());

    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toInt(), 1);
    QCOMPARE(completed.at(0).at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);
    QVERIFY2(g_log.isEmpty(), qPrintable(g_log.join(QLatin1Char('\n'))));
    QTest::qWait(50);
    QCOMPARE(started.count(), 0);
    QCOMPARE(recordedArgs(0), QStringList{QStringLiteral("<not run>")});
}

void TestNrfUtilWrapper::passesArgumentsUnchanged_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("port");
    QTest::newRow("plain") << QStringLiteral("dl/app.zip") << QStringLiteral("/dev/ttyACM0");
    QTest::newRow("spaces") << QStringLiteral("/home/a user/my fw/app v2.zip")
                            << QStringLiteral("/dev/tty ACM1");
    QTest::newRow("quotes and backslashes")
        << QStringLiteral("C:\\pkg\\\"x\".zip") << QStringLiteral("COM5");
    QTest::newRow("empty package") << QString() << QStringLiteral("/dev/ttyACM0");
    QTest::newRow("leading dash") << QStringLiteral("-p") << QStringLiteral("--help");
}

void TestNrfUtilWrapper::passesArgumentsUnchanged()
{
    QFETCH(QString, package);
    QFETCH(QString, port);

    NrfUtilWrapper wrapper;
    QSignalSpy completed(&wrapper, &NrfUtilWrapper::updateCompleted);
    QSignalSpy started(&wrapper, &NrfUtilWrapper::updateStarted);
    wrapper.startUpdate(package, port);
    QVERIFY(completed.wait(20000));

    const QStringList expected{QStringLiteral("dfu"),  QStringLiteral("usb_serial"),
                               QStringLiteral("-pkg"), package,
                               QStringLiteral("-p"),   port};
    QCOMPARE(recordedArgs(0), expected);
    QCOMPARE(started.count(), 1);
    QVERIFY(g_log.contains(QStringLiteral("Started nrfutil")));

    // The argument list is logged in Qt's quoted list form after two spaces.
    QString listed;
    QDebug(&listed) << expected;
    QVERIFY2(g_log.contains(QStringLiteral("Starting utils:  ") + listed.trimmed()),
             qPrintable(g_log.join(QLatin1Char('\n'))));
}

void TestNrfUtilWrapper::passesExitUnchanged_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");
    QTest::newRow("success") << QByteArray("0") << 0 << QProcess::NormalExit;
    QTest::newRow("exit 1") << QByteArray("1") << 1 << QProcess::NormalExit;
    QTest::newRow("exit 2") << QByteArray("2") << 2 << QProcess::NormalExit;
    QTest::newRow("crash") << QByteArray("crash") << int(SIGSEGV) << QProcess::CrashExit;
}

void TestNrfUtilWrapper::passesExitUnchanged()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(int, exitCode);
    QFETCH(QProcess::ExitStatus, exitStatus);
    qputenv("FAKE_DFU_EXITS", behaviour);

    NrfUtilWrapper wrapper;
    QSignalSpy completed(&wrapper, &NrfUtilWrapper::updateCompleted);
    wrapper.startUpdate(QStringLiteral("dl/app.zip"), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(completed.wait(20000));
    QTest::qWait(50);
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(1).value<QProcess::ExitStatus>(), exitStatus);
    if (exitStatus == QProcess::NormalExit)
        QCOMPARE(completed.at(0).at(0).toInt(), exitCode);
    else
        QVERIFY(g_log.contains(QStringLiteral("QProcess error: QProcess::Crashed")));
}

void TestNrfUtilWrapper::logsOutputBeforeAnswering()
{
    qputenv("FAKE_DFU_EXITS", "3");
    NrfUtilWrapper wrapper;
    QStringList logWhenAnswered;
    connect(&wrapper, &NrfUtilWrapper::updateCompleted, this, [&]() { logWhenAnswered = g_log; });
    QSignalSpy completed(&wrapper, &NrfUtilWrapper::updateCompleted);
    wrapper.startUpdate(QStringLiteral("dl/app.zip"), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(completed.wait(20000));

    const QStringList tail = logWhenAnswered.mid(logWhenAnswered.size() - 3);
    const QStringList expected{QStringLiteral("3"),
                               QStringLiteral("\"fake tool run 0\\nsecond line\\n\""),
                               QStringLiteral("\"to stderr \\\"quoted\\\"\\n\"")};
    QCOMPARE(tail, expected);
}

void TestNrfUtilWrapper::missingToolAnswersOnce()
{
    QFile::remove(m_tool);
    NrfUtilWrapper wrapper;
    QSignalSpy completed(&wrapper, &NrfUtilWrapper::updateCompleted);
    QSignalSpy started(&wrapper, &NrfUtilWrapper::updateStarted);
    QStringList logWhenAnswered;
    connect(&wrapper, &NrfUtilWrapper::updateCompleted, this, [&]() { logWhenAnswered = g_log; });
    wrapper.startUpdate(QStringLiteral("dl/app.zip"), QStringLiteral("/dev/ttyACM0"));
    QVERIFY(completed.wait(20000));
    QTest::qWait(100);

    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.at(0).at(0).toInt(), -1);
    QCOMPARE(completed.at(0).at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);
    QCOMPARE(started.count(), 0);
    QVERIFY2(logWhenAnswered.contains(QStringLiteral("QProcess error: QProcess::FailedToStart")),
             qPrintable(logWhenAnswered.join(QLatin1Char('\n'))));
    QVERIFY(logWhenAnswered.contains(QStringLiteral("State: QProcess::NotRunning")));
}

QTEST_GUILESS_MAIN(TestNrfUtilWrapper)
#include "tst_nrfutilwrapper.moc"
