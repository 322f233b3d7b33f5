#include "diagnostics.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void reportHidesSecrets();
    void lineCut_data();
    void lineCut();
    void byteBound();
    void writeReport_data();
    void writeReport();

private:
    static constexpr int kBound = 50;
};

// Root ignores file modes: the saving cases run as user nobody, as a user would meet them.
// The saved user id 0 lets the test become root again.
class AsUser
{
public:
    AsUser()
    {
        if (geteuid() != 0)
            return;
        m_switched = setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
    }
    ~AsUser()
    {
        if (m_switched && (setresuid(0, 0, 0) != 0 || setresgid(0, 0, 0) != 0))
            qFatal("Cannot become root again");
    }
    bool ok() const { return geteuid() != 0; }

private:
    bool m_switched = false;
};

// Files may grow to at most this many bytes while it lives (as on a full disk).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        if (bytes == 0)
            return;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            setrlimit(RLIMIT_FSIZE, &m_old);
    }

private:
    rlimit m_old{};
    bool m_set = false;
};

void DiagnosticsTest::initTestCase()
{
    // A write past the size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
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

// Settings and the catalogue entry come as the program holds them; the report shows neither
// user names, passwords nor query values.
void DiagnosticsTest::reportHidesSecrets()
{
    Diagnostics::Facts facts;
    facts.settings = {
        {QStringLiteral("ORVIK_FIRMWARE_HOST"), QStringLiteral("admin:s3cret@fw.example:8443")},
        {QStringLiteral("Catalogue"),
         QStringLiteral("https://admin:s3cret@fw.example:8443/files/updater/app_builds.txt")}};
    facts.buildName = QStringLiteral("pod_v2");
    facts.catalogueEntry =
        QStringLiteral("pod_v2 https://fw.example/app.zip?token=T0KEN&sig=S1G#sha256=00ff "
                       "https://user:pw@fw.example/bl.zip");
    const QString report = Diagnostics::report(facts);
    for (const char *secret : {"admin", "s3cret", "T0KEN", "S1G", "user:", ":pw"})
        QVERIFY2(!report.contains(QLatin1String(secret)), secret);
    const QStringList lines = report.split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("ORVIK_FIRMWARE_HOST: fw.example:8443")));
    QVERIFY(lines.contains(
        QStringLiteral("Catalogue: https://fw.example:8443/files/updater/app_builds.txt")));
    QVERIFY(lines.contains(QStringLiteral("Catalogue entry: pod_v2 "
                                          "https://fw.example/app.zip?token=\u2026&sig=\u2026"
                                          "#sha256=00ff https://fw.example/bl.zip")));
}

// A kept line is cut at MAX_LINE_BYTES of its message, between characters, and says how
// much went; the previous handler still gets it whole.
void DiagnosticsTest::lineCut_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("keptBytes");
    QTest::addColumn<int>("cutBytes"); // 0: kept whole
    const int max = Diagnostics::MAX_LINE_BYTES;
    QTest::newRow("just the limit") << QString(max, QLatin1Char('a')) << max << 0;
    QTest::newRow("one byte over") << QString(max + 1, QLatin1Char('a')) << max << 1;
    QTest::newRow("the DFU tool's output")
        << QString(100 * 1024, QLatin1Char('x')) << max << 100 * 1024 - max;
    // "é" is two bytes: the one across the limit goes whole
    QTest::newRow("a character across the limit")
        << QString(max - 1, QLatin1Char('a')) + QString(10, QChar(0xE9)) << max - 1 << 20;
}

void DiagnosticsTest::lineCut()
{
    QFETCH(QString, message);
    QFETCH(int, keptBytes);
    QFETCH(int, cutBytes);
    previousGot.clear();
    qDebug().noquote() << message;
    QCOMPARE(previousGot, QStringList{message});
    const QString line = Diagnostics::logLines().last();
    const int start = line.indexOf(QLatin1String(" debug: ")) + 8;
    const QString kept = line.mid(start);
    if (cutBytes == 0) {
        QCOMPARE(kept, message);
        return;
    }
    const QString marker =
        QStringLiteral("\u2026 [cut %1 bytes]").arg(QLocale(QLocale::English).toString(cutBytes));
    QVERIFY2(kept.endsWith(marker), qPrintable(kept.right(40)));
    const QString head = kept.left(kept.size() - marker.size());
    QCOMPARE(head.toUtf8().size(), keptBytes);
    QVERIFY(message.startsWith(head));
}

// Besides its line limit the ring holds at most its byte bound, oldest lines dropped first
// and counted; the newest line always stays.
void DiagnosticsTest::byteBound()
{
    const qint64 bound = 20 * 1024;
    Diagnostics::installLogHandler(kBound, bound);
    const int droppedBefore = Diagnostics::droppedLineCount();
    const int keptBefore = Diagnostics::logLines().size();
    const int lineCount = 30; // within the line limit, over the byte bound
    const QString filler(1000, QLatin1Char('b'));
    for (int i = 0; i < lineCount; ++i)
        qDebug().noquote() << QStringLiteral("byte bound %1").arg(i) << filler;
    const QStringList kept = Diagnostics::logLines();
    qint64 bytes = 0;
    for (const QString &line : kept)
        bytes += line.toUtf8().size() + 1;
    QVERIFY2(bytes <= bound, qPrintable(QString::number(bytes)));
    // the newest lines, in order, and no more dropped than needed
    const int ours = kept.filter(QStringLiteral(" debug: byte bound ")).size();
    QVERIFY(ours > 0 && ours < lineCount);
    for (int k = 0; k < ours; ++k) {
        const QString &line = kept.at(kept.size() - ours + k);
        QVERIFY2(line.contains(QStringLiteral("byte bound %1 b").arg(lineCount - ours + k)),
                 qPrintable(line.left(60)));
    }
    QVERIFY(bytes + 1100 > bound);
    // every line that went was counted, and the report says so
    QCOMPARE(Diagnostics::droppedLineCount() - droppedBefore, keptBefore + lineCount - kept.size());
    const QString report = Diagnostics::report({});
    QVERIFY(report.contains(
        QStringLiteral("(%1 earlier lines dropped)").arg(Diagnostics::droppedLineCount())));

    // a line over the bound by itself still stays
    Diagnostics::installLogHandler(kBound, 1000);
    qDebug().noquote() << QString(3000, QLatin1Char('c'));
    QCOMPARE(Diagnostics::logLines().size(), 1);
    QVERIFY(Diagnostics::logLines().first().endsWith(QString(3000, QLatin1Char('c'))));
    Diagnostics::installLogHandler(kBound);
}

// What is on disk after a save, seen as a user: saved whole, or the old content kept (a
// file written in place is emptied rather than half written), with the system's reason.
void DiagnosticsTest::writeReport_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<int>("sizeLimit");  // bytes a file may grow to, 0: none
    QTest::addColumn<QString>("reason"); // empty: saved
    QTest::addColumn<QString>("after");  // the target's content afterwards, "-": none
    QTest::addColumn<bool>("asked");     // the user is asked before replacing

    const QString saved = QStringLiteral("<report>");
    const QString old = QStringLiteral("old data\n");
    const QString link = QStringLiteral("it is a symbolic link; choose the file itself");
    QTest::newRow("new file") << "none" << false << 0 << "" << saved << false;
    QTest::newRow("existing, not to replace")
        << "file" << false << 0 << "the file exists and was not to be replaced" << old << true;
    QTest::newRow("existing, replaced") << "file" << true << 0 << "" << saved << true;
    QTest::newRow("read-only file")
        << "read-only file" << true << 0 << "Permission denied" << old << true;
    QTest::newRow("symbolic link to a file") << "link" << true << 0 << link << old << false;
    QTest::newRow("dangling symbolic link") << "dangling link" << true << 0 << link << "-" << false;
    QTest::newRow("folder") << "folder" << true << 0 << "it is a folder"
                            << "-" << false;
    QTest::newRow("pipe") << "pipe" << true << 0 << "it is not a regular file"
                          << "-" << false;
    QTest::newRow("missing folder") << "missing folder" << false << 0 << "No such file or directory"
                                    << "-" << false;
    QTest::newRow("folder not writable, new file")
        << "read-only folder" << false << 0 << "Permission denied"
        << "-" << false;
    QTest::newRow("folder not writable, file writable: in place")
        << "read-only folder, file" << true << 0 << "" << saved << true;
    QTest::newRow("no room, new file") << "none" << false << 64 << "File too large"
                                       << "-" << false;
    QTest::newRow("no room, replacing") << "file" << true << 64 << "File too large" << old << true;
    QTest::newRow("no room, in place") << "read-only folder, file" << true << 64 << "File too large"
                                       << "" << true;
}

void DiagnosticsTest::writeReport()
{
    QFETCH(QString, fixture);
    QFETCH(bool, replace);
    QFETCH(int, sizeLimit);
    QFETCH(QString, reason);
    QFETCH(QString, after);
    QFETCH(bool, asked);

    AsUser user;
    QVERIFY(user.ok());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto put = [](const QString &path, const QString &content) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.toUtf8());
    };
    const auto entries = [](const QString &folder) {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                   QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    const QString old = QStringLiteral("old data\n");
    const bool readOnlyFolder = fixture.startsWith(QLatin1String("read-only folder"));
    const QString folder = readOnlyFolder || fixture == QLatin1String("missing folder")
                               ? dir.filePath(QStringLiteral("sub"))
                               : dir.path();
    const QString name = QStringLiteral("orvik-updater-diagnostics.txt");
    const QString path = folder + QLatin1Char('/') + name;
    const QString linkTarget = dir.filePath(QStringLiteral("elsewhere.txt"));
    if (readOnlyFolder)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    if (fixture == QLatin1String("file") || fixture == QLatin1String("read-only file") ||
        fixture == QLatin1String("read-only folder, file"))
        put(path, old);
    if (fixture == QLatin1String("read-only file"))
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    if (fixture == QLatin1String("link")) {
        put(linkTarget, old);
        QVERIFY(QFile::link(linkTarget, path));
    }
    if (fixture == QLatin1String("dangling link"))
        QVERIFY(QFile::link(linkTarget, path));
    if (fixture == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(name));
    if (fixture == QLatin1String("pipe"))
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (readOnlyFolder)
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const QStringList before = entries(folder);
    QCOMPARE(Diagnostics::wouldReplace(path), asked);

    // Larger than the size limit, and not ASCII.
    QString text = QStringLiteral("# Orvik updater diagnostics\n\u00dcmlaut line\n");
    text += QString(4000, QLatin1Char('l'));
    QString error;
    bool ok;
    {
        FileSizeLimit limit{rlim_t(sizeLimit)};
        ok = Diagnostics::writeReport(path, text, replace, &error);
    }
    if (readOnlyFolder)
        QVERIFY(
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QCOMPARE(ok, reason.isEmpty());
    if (!ok)
        QCOMPARE(
            error,
            QStringLiteral("Cannot save \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
    if (after == QLatin1String("-")) {
        QVERIFY(!QFileInfo(path).isFile() || QFileInfo(path).isSymLink());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 after == QLatin1String("<report>") ? text : after);
    }
    if (fixture == QLatin1String("link")) {
        QVERIFY(QFileInfo(path).isSymLink());
        QFile target(linkTarget);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(target.readAll()), old);
    }
    if (fixture == QLatin1String("dangling link"))
        QVERIFY(!QFileInfo::exists(linkTarget));
    // no temporary file left behind, nothing else made
    QStringList expected = before;
    if (ok && !expected.contains(name)) {
        expected.append(name);
        expected.sort();
    }
    QCOMPARE(entries(folder), expected);
}

QTEST_GUILESS_MAIN(DiagnosticsTest)

#include "tst_diagnostics.moc"
