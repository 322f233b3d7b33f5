#include "diagnostics.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// What the handler that ran before ours received, as it received it.
static QStringList previousGot;
static QtMessageHandler testRunnerHandler = nullptr;

static void recordingHandler(QtMsgType type, const QMessageLogContext &context,
                             const QString &message)
{
    previousGot.append(message);
    if (testRunnerHandler)
        testRunnerHandler(type, context, message);
}

class DiagnosticsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void previousHandlerStillPrints();
    void lineForm_data();
    void lineForm();
    void bound_data();
    void bound();
    void reportSections_data();
    void reportSections();
    void writeReport();

private:
    static constexpr int kBound = 50;
};

void DiagnosticsTest::initTestCase()
{
    testRunnerHandler = qInstallMessageHandler(recordingHandler);
    Diagnostics::installLogHandler(kBound);
}

void DiagnosticsTest::previousHandlerStillPrints()
{
    previousGot.clear();
    qDebug("Update pod");
    QCOMPARE(previousGot, QStringList{QStringLiteral("Update pod")});
    QVERIFY(Diagnostics::logLines().last().endsWith(QLatin1String(" debug: Update pod")));
}

void DiagnosticsTest::lineForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected"); // after the time of day
    QTest::newRow("debug") << int(QtDebugMsg) << "Sent DFU command"
                           << "debug: Sent DFU command";
    QTest::newRow("info") << int(QtInfoMsg) << "Timed out"
                          << "info: Timed out";
    QTest::newRow("warning") << int(QtWarningMsg) << "QML: binding loop"
                             << "warning: QML: binding loop";
    QTest::newRow("critical") << int(QtCriticalMsg) << "disk full"
                              << "critical: disk full";
    // the DFU tool's output spans lines: one entry, later lines indented
    QTest::newRow("several lines") << int(QtDebugMsg) << "Tool output:\nline 1\nline 2"
                                   << "debug: Tool output:\n    line 1\n    line 2";
}

void DiagnosticsTest::lineForm()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    switch (type) {
    case QtDebugMsg:
        qDebug().noquote() << message;
        break;
    case QtInfoMsg:
        qInfo().noquote() << message;
        break;
    case QtWarningMsg:
        qWarning().noquote() << message;
        break;
    default:
        qCritical().noquote() << message;
        break;
    }
    const QString line = Diagnostics::logLines().last();
    const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (.*)$"),
                                  QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));
    QCOMPARE(match.captured(1), expected);
}

// The buffer keeps the newest lines, oldest dropped first, and says how many it dropped.
void DiagnosticsTest::bound_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("just below the bound") << kBound - 1;
    QTest::newRow("the bound") << kBound;
    QTest::newRow("one over") << kBound + 1;
    QTest::newRow("many over") << 5 * kBound + 3;
}

void DiagnosticsTest::bound()
{
    QFETCH(int, count);
    const int droppedBefore = Diagnostics::droppedLineCount();
    const int keptBefore = Diagnostics::logLines().size();
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    previousGot.clear();
    for (int i = 0; i < count; ++i)
        qDebug().noquote() << tag << i;
    QCOMPARE(previousGot.size(), count); // every line printed, whatever is kept

    const QStringList kept = Diagnostics::logLines();
    QCOMPARE(kept.size(), qMin(kBound, keptBefore + count));
    const int ours = qMin(count, kBound);
    for (int k = 0; k < ours; ++k) {
        const QString &line = kept.at(kept.size() - ours + k);
        const QString expected = QStringLiteral(" debug: %1 %2").arg(tag).arg(count - ours + k);
        QVERIFY2(line.endsWith(expected), qPrintable(line));
    }
    QCOMPARE(Diagnostics::droppedLineCount() - droppedBefore, qMax(0, keptBefore + count - kBound));
}

void DiagnosticsTest::reportSections_data()
{
    QTest::addColumn<QString>("sensorVersion");
    QTest::addColumn<QString>("buildName");
    QTest::addColumn<QString>("catalogueEntry");
    QTest::newRow("after an online run")
        << "2.0.15"
        << "pod_v2"
        << "pod_v2 https://fw.example/app.zip https://fw.example/bl.zip";
    // nothing read yet: the report says so rather than leaving blanks
    QTest::newRow("no sensor read") << ""
                                    << ""
                                    << "";
}

void DiagnosticsTest::reportSections()
{
    QFETCH(QString, sensorVersion);
    QFETCH(QString, buildName);
    QFETCH(QString, catalogueEntry);
    Diagnostics::Facts facts;
    facts.appVersion = QStringLiteral("2.0.1");
    facts.qtVersion = QStringLiteral("5.15.8");
    facts.libusbVersion = QStringLiteral("1.0.26.11724");
    facts.operatingSystem = QStringLiteral("Debian GNU/Linux 12 (bookworm) (linux 6.1 x86_64)");
    facts.settings = {{QStringLiteral("ORVIK_FIRMWARE_HOST"), QStringLiteral("localhost:8443")},
                      {QStringLiteral("ORVIK_DFU_TOOL"), QStringLiteral("nrfutil")}};
    facts.sensorVersion = sensorVersion;
    facts.buildName = buildName;
    facts.catalogueEntry = catalogueEntry;
    qDebug("Bootloader port: \"ttyACM0\"");

    const QString report = Diagnostics::report(facts);
    auto orDash = [](const QString &value) {
        return value.isEmpty() ? QStringLiteral("-") : value;
    };
    // in this order, each on a line of its own
    const QStringList expected = {
        QStringLiteral("# Orvik updater diagnostics"),
        QStringLiteral("## Program"),
        QStringLiteral("Version: 2.0.1"),
        QStringLiteral("Qt: 5.15.8"),
        QStringLiteral("libusb: 1.0.26.11724"),
        QStringLiteral("Operating system: Debian GNU/Linux 12 (bookworm) (linux 6.1 x86_64)"),
        QStringLiteral("## Settings"),
        QStringLiteral("ORVIK_FIRMWARE_HOST: localhost:8443"),
        QStringLiteral("ORVIK_DFU_TOOL: nrfutil"),
        QStringLiteral("## Sensor"),
        QStringLiteral("Firmware version: ") + orDash(sensorVersion),
        QStringLiteral("Build name: ") + orDash(buildName),
        QStringLiteral("Catalogue entry: ") + orDash(catalogueEntry),
        QStringLiteral("## Log"),
    };
    const QStringList reportLines = report.split(QLatin1Char('\n'));
    int at = -1;
    for (const QString &line : expected) {
        const int found = reportLines.indexOf(line, at + 1);
        QVERIFY2(found > at,
                 qPrintable(QStringLiteral("\"%1\" missing or out of order").arg(line)));
        at = found;
    }
    QVERIFY(reportLines.at(1).startsWith(QLatin1String("Saved: ")));
    // the log comes last, newest line at the end
    QVERIFY2(reportLines.at(reportLines.size() - 2)
                 .endsWith(QLatin1String(" debug: Bootloader port: \"ttyACM0\"")),
             qPrintable(report.right(200)));
    QCOMPARE(reportLines.last(), QString());
}

void DiagnosticsTest::writeReport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString text = QStringLiteral("# Orvik updater diagnostics\nÜmlaut line\n");
    const QString path = dir.filePath(QStringLiteral("orvik-updater-diagnostics.txt"));
    QString error;
    QVERIFY(Diagnostics::writeReport(path, text, &error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), text);

    QVERIFY(!Diagnostics::writeReport(dir.filePath(QStringLiteral("missing/report.txt")), text,
                                      &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

QTEST_GUILESS_MAIN(DiagnosticsTest)

#include "tst_diagnostics.moc"
