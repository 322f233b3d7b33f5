// The stand-in DFU tool as the product runs it, against a bootloader behind a pty.

#include "dfuhost.h"
#include "dfupackage.h"
#include "dfuprotocol.h"
#include "dfutarget.h"
#include "ptylink.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// A bootloader on the master side of a pty; the tool gets the pty's device path.
class PtyBootloader
{
public:
    // Plugs in the constructor, so slavePath() can be handed to the tool at once; a plug that
    // failed shows in isValid(), which each test checks first.
    PtyBootloader() { m_link.plug(); }

    bool isValid() const { return m_link.isPlugged(); }
    QString slavePath() const { return m_link.devicePath(); }
    // Must stay declared before m_link, which takes its address: members are destroyed in reverse
    // order, so the link goes while its target still exists.
    DfuTarget target;

private:
    PtyLink m_link{&target};
};

// A chip that resets after each image it takes, as Nordic's bootloader does: the port (a
// link) comes back naming a fresh pty with a fresh bootloader, while the old pty stays open
// and silent. Incarnations up to `lives`; after that it never comes back.
class ResettingBootloader
{
public:
    // The first incarnation is plugged here whatever `lives` says, so m_incarnations is never
    // empty afterwards.
    ResettingBootloader(const QString &port, int lives)
        : m_port(port)
        , m_lives(lives)
    {
        plug();
    }

    // Looks at the newest incarnation; back() needs the one that the constructor put there.
    bool isValid() const { return m_incarnations.back()->link.isPlugged(); }
    QString port() const { return m_port; }
    // What each incarnation took, in order.
    QVector<QVector<DfuAcceptedImage>> accepted() const
    {
        // Incarnations that took nothing add an empty vector, so the outer size counts the times
        // the port came up, not the images.
        QVector<QVector<DfuAcceptedImage>> out;
        for (const auto &incarnation : m_incarnations)
            out.append(incarnation->target.acceptedImages());
        return out;
    }

private:
    // One life of the chip: a fresh target and its own pty. The target comes first for the same
    // reason as in PtyBootloader.
    struct Incarnation
    {
        DfuTarget target;
        PtyLink link{&target};
    };

    // Brings up a new incarnation and points the port name at its pty. Called once by the
    // constructor, then from the event loop after an accepted image, as long as lives are left.
    void plug()
    {
        auto incarnation = std::make_unique<Incarnation>();
        incarnation->link.plug();
        // QFile::link() does not replace an existing name, so the link to the previous pty has to
        // go first. On the first call there may be nothing to remove, and the result is ignored.
        QFile::remove(m_port);
        QFile::link(incarnation->link.devicePath(), m_port);
        // The count is taken when an image is accepted, by which time this incarnation is in the
        // vector. With two lives, the first accept sees 1 < 2 and plugs again; the second sees 2 <
        // 2 and does not. The zero timer puts the plug off until control is back in the event
        // loop, outside the target's own call, and m_context drops a pending plug if this object
        // is destroyed first.
        incarnation->target.setResetHandler([this](const DfuAcceptedImage &) {
            if (int(m_incarnations.size()) < m_lives)
                QTimer::singleShot(0, &m_context, [this] { plug(); });
        });
        // Old incarnations are kept, which holds their ptys open and their accepted images
        // readable. The unique_ptr keeps each one at a fixed address when the vector grows, as the
        // link points at its target.
        m_incarnations.push_back(std::move(incarnation));
    }

    QString m_port;
    int m_lives;
    QObject m_context;
    std::vector<std::unique_ptr<Incarnation>> m_incarnations;
};

// What one run of the tool left behind. The defaults stand for a run that did not start or finish
// in time: -1 and CrashExit match none of the exit codes 0, 1 and 2 or the NormalExit that the
// tests ask for.
struct ToolRun
{
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString out;
    QString err;
};

} // namespace

// Runs the real tool as a child process while the bootloader lives in this one. initTestCase()
// builds the packages that the data functions put in their rows, so it has to succeed first; each
// test then makes its own bootloader, runs the tool on its port and compares exit code, output and
// the images the target accepted.
class TestDfuTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void programs_data();
    void programs();
    void waitsForThePort();
    void imagesOfOnePackage_data();
    void imagesOfOnePackage();
    void fails_data();
    void fails();
    void usageError_data();
    void usageError();

private:
    QString makePackage(const QString &name, const QStringList &arguments);
    ToolRun run(const QStringList &arguments, const QStringList &environment = {});

    // Holds the packages and the port links, and takes them away when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    QString m_appPackage;
    QString m_blPackage;
    QString m_badCrcPackage;
    QString m_bothPackage;
};

// Returns the path of the new package, or an empty string if the packager failed or took over a
// minute; the caller has to check. The blocking wait is fine here, as the packager needs no answer
// from this process.
QString TestDfuTool::makePackage(const QString &name, const QStringList &arguments)
{
    const QString path = m_dir.filePath(name);
    QProcess mkpkg;
    mkpkg.start(MKPKG_PATH, arguments + QStringList{"-o", path});
    if (!mkpkg.waitForFinished(60000) || mkpkg.exitStatus() != QProcess::NormalExit ||
        mkpkg.exitCode() != 0) {
        qWarning() << "orvik-mkpkg failed:" << mkpkg.readAllStandardError();
        return {};
    }
    return path;
}

void TestDfuTool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // QSignalSpy stores the arguments of finished() as QVariants, which needs this enum registered
    // as a metatype.
    qRegisterMetaType<QProcess::ExitStatus>();
    m_appPackage = makePackage("app.zip", {"--type", "application", "--version", "2.1.0", "--build",
                                           "Kovra", "--size", "10000"});
    // The space in the file name is deliberate: a row of programs() checks that such a path
    // reaches the tool whole.
    m_blPackage = makePackage("bl package.zip", {"--type", "bootloader", "--version", "1.4.2",
                                                 "--build", "Kvr", "--size", "4096"});
    m_badCrcPackage = makePackage(
        "bad.zip", {"--version", "2.1.0", "--build", "Kovra", "--size", "5000", "--bad-crc"});
    QVERIFY(!m_appPackage.isEmpty() && !m_blPackage.isEmpty() && !m_badCrcPackage.isEmpty());

    // A bootloader and an application in one zip.
    DfuPackage both;
    // The bootloader goes in first; imagesOfOnePackage() expects the images to be taken in that
    // order.
    for (const QString &path : {m_blPackage, m_appPackage}) {
        DfuPackage one;
        QVERIFY(DfuPackage::read(path, &one));
        both.images += one.images;
    }
    m_bothPackage = m_dir.filePath("both.zip");
    QVERIFY(both.write(m_bothPackage));
}

// Runs the tool to its end and collects what it did. Entries of `environment` have the form
// NAME=value and override the defaults set here.
ToolRun TestDfuTool::run(const QStringList &arguments, const QStringList &environment)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Generous unless a row shortens them: a slow machine must not fail a good transfer.
    env.insert("ORVIK_SIM_DFU_TIMEOUT_MS", "30000");
    // No waiting for a port by default: it is either there before the tool starts or meant to be
    // missing. waitsForThePort() sets its own value.
    env.insert("ORVIK_SIM_DFU_PORT_WAIT_MS", "0");
    // Only the first '=' separates, so "A=b=c" sets A to "b=c". These come after the defaults, so
    // ORVIK_SIM_DFU_TIMEOUT_MS=200 replaces the 30000 above.
    for (const QString &assignment : environment)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    tool.setProcessEnvironment(env);
    // Created before the start, so that it is listening whenever the tool ends.
    QSignalSpy finished(&tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    tool.start(NRFUTIL_PATH, arguments);
    ToolRun result;
    // The spy's wait() runs the event loop, where waitForFinished() would block it;
    // ResettingBootloader needs it for the timer that plugs the next pty. On a timeout the
    // untouched defaults go back, and the QProcess destructor kills the tool.
    if (!tool.waitForStarted(60000) || !finished.wait(120000))
        return result;
    result.exitCode = tool.exitCode();
    result.exitStatus = tool.exitStatus();
    result.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(tool.readAllStandardError());
    return result;
}

void TestDfuTool::programs_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("package");
    // An int in the table, cast back in programs(), so the enum itself need not be a metatype.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("buildName");
    QTest::addColumn<bool>("flashTiming"); // the bootloader's answers wait for its flash

    QTest::newRow("application") << "usb_serial" << m_appPackage << int(DfuImageType::Application)
                                 << "2.1.0" << QByteArray("Kovra") << false;
    QTest::newRow("bootloader, path with a space")
        << "usb_serial" << m_blPackage << int(DfuImageType::Bootloader) << "1.4.2"
        << QByteArray("Kvr") << false;
    // The transport is accepted with a hyphen as well as an underscore.
    QTest::newRow("usb-serial spelling")
        << "usb-serial" << m_appPackage << int(DfuImageType::Application) << "2.1.0"
        << QByteArray("Kovra") << false;
    QTest::newRow("application, flash timing")
        << "usb_serial" << m_appPackage << int(DfuImageType::Application) << "2.1.0"
        << QByteArray("Kovra") << true;
}

// Programs one package and compares what the target accepted with the package itself.
void TestDfuTool::programs()
{
    QFETCH(QString, command);
    QFETCH(QString, package);
    QFETCH(int, type);
    QFETCH(QString, version);
    QFETCH(QByteArray, buildName);
    QFETCH(bool, flashTiming);

    PtyBootloader bootloader;
    QVERIFY(bootloader.isValid());
    bootloader.target.setFlashTiming(flashTiming);
    const ToolRun result = run({"dfu", command, "-pkg", package, "-p", bootloader.slavePath()});
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.out.contains("Device programmed."), qPrintable(result.out));

    // Size and CRC are worked out from the firmware in the package, while version and build name
    // come from the row, so a package labelled wrongly fails here too.
    DfuPackage read;
    QVERIFY(DfuPackage::read(package, &read));
    DfuAcceptedImage expected;
    expected.type = DfuImageType(type);
    expected.version = version;
    expected.buildName = buildName;
    expected.size = quint32(read.images.first().firmware.size());
    expected.crc = DfuProtocol::crc32(read.images.first().firmware);
    // Comparing the whole vector also fails if the image was taken twice.
    QCOMPARE(bootloader.target.acceptedImages(), QVector<DfuAcceptedImage>{expected});
    // Written as Nordic's host writes: nothing dropped, whole words but for objects' ends.
    QCOMPARE(bootloader.target.droppedFrames(), 0);
    QCOMPARE(bootloader.target.unalignedWrites(), 0);
    // An exact match, not an upper limit: a tool that sent only smaller pieces would fail as well.
    QCOMPARE(bootloader.target.largestRequest(), 1 + DfuHost::writeDataSize(131));
}

// Does not use run(), because the port has to be made while the tool is already running.
void TestDfuTool::waitsForThePort()
{
    PtyBootloader bootloader;
    QVERIFY(bootloader.isValid());
    const QString port = m_dir.filePath("ttyACM0");
    QFile::remove(port);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVIK_SIM_DFU_TIMEOUT_MS", "30000");
    env.insert("ORVIK_SIM_DFU_PORT_WAIT_MS", "120000");
    tool.setProcessEnvironment(env);
    QSignalSpy finished(&tool, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // Reading takes the output out of the process, so the checks below look at `out` and not at
    // the tool.
    QByteArray out;
    connect(&tool, &QProcess::readyReadStandardOutput, this,
            [&tool, &out]() { out += tool.readAllStandardOutput(); });
    tool.start(NRFUTIL_PATH, {"dfu", "usb_serial", "-pkg", m_appPackage, "-p", port});
    QVERIFY(tool.waitForStarted(60000));
    // The port appears only once the tool is looking for it.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("Opening port"), 60000);
    // The tool waits up to 120 s for its port, longer than the 60 s allowed above for its message,
    // so it should still be looking when the link appears.
    QVERIFY(QFile::link(bootloader.slavePath(), port));

    QVERIFY(finished.wait(120000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    QVERIFY2(out.contains("Device programmed."), out.constData());
    QCOMPARE(bootloader.target.acceptedImages().size(), 1);
    QFile::remove(port);
}

void TestDfuTool::imagesOfOnePackage_data()
{
    // How many incarnations the chip gets, and whether the tool should finish both images.
    QTest::addColumn<int>("lives");
    QTest::addColumn<bool>("programmed");

    QTest::newRow("the bootloader comes back") << 2 << true;
    QTest::newRow("it never comes back") << 1 << false;
}

// Each accepted image resets the chip: the tool closes the port and waits for the bootloader
// to come back before the next image, as the real tool does for a zip of several images.
void TestDfuTool::imagesOfOnePackage()
{
    QFETCH(int, lives);
    QFETCH(bool, programmed);

    ResettingBootloader bootloader(m_dir.filePath("bootloader-port"), lives);
    QVERIFY(bootloader.isValid());
    // The row that should succeed gets a long wait for slow machines; the other is sure to use up
    // its wait, so it gets only 300 ms.
    const ToolRun result =
        run({"dfu", "usb_serial", "-pkg", m_bothPackage, "-p", bootloader.port()},
            {"ORVIK_SIM_DFU_RESET_WAIT_MS=" + QString(programmed ? "60000" : "300")});
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.out.contains("Waiting for the bootloader to come back"),
             qPrintable(result.out));

    const auto accepted = bootloader.accepted();
    // Holds in both rows: with two lives the second accept plugs no third pty, and with one life
    // the first accept plugs none.
    QCOMPARE(accepted.size(), lives);
    // Only one image on the first pty: the application must not go to the old port, which is still
    // open but silent.
    QCOMPARE(accepted.first().size(), 1);
    QCOMPARE(accepted.first().first().type, DfuImageType::Bootloader);
    if (!programmed) {
        QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
        QVERIFY2(result.err.contains("did not come back"), qPrintable(result.err));
        return;
    }
    QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
    QVERIFY(result.out.contains("Device programmed."));
    QCOMPARE(accepted.last().size(), 1);
    QCOMPARE(accepted.last().first().type, DfuImageType::Application);
    QCOMPARE(accepted.last().first().version, QString("2.1.0"));
}

void TestDfuTool::fails_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("port"); // empty: the bootloader's pty
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("message");

    const int none = int(DfuTarget::Fault::None);
    const QString notZip = m_dir.filePath("not-a-zip.zip");
    QFile file(notZip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Begins with the letters of a zip signature, so looking at the first two bytes is not enough
    // to refuse it.
    file.write("PK but not really a zip archive");
    file.close();

    QTest::newRow("missing package") << m_dir.filePath("nope.zip") << QString() << none
                                     << QStringList() << "cannot open package";
    QTest::newRow("not a zip") << notZip << QString() << none << QStringList()
                               << "cannot open package";
    QTest::newRow("port does not exist")
        << m_appPackage << "/dev/ttyORVIKNONE" << none << QStringList() << "could not open port";
    // /dev/null can be opened, so this row gets past the opening that stops the one before and
    // fails on the terminal check.
    QTest::newRow("port is not a tty")
        << m_appPackage << "/dev/null" << none << QStringList() << "not a serial port";
    QTest::newRow("bootloader CRC error")
        << m_appPackage << QString() << int(DfuTarget::Fault::CorruptCrc) << QStringList()
        << "CRC mismatch";
    // This row always runs into the timeout, so it is cut from 30 s to 200 ms.
    QTest::newRow("bootloader never answers")
        << m_appPackage << QString() << int(DfuTarget::Fault::NoAnswer)
        << QStringList{"ORVIK_SIM_DFU_TIMEOUT_MS=200"} << "no response";
    QTest::newRow("init packet refused")
        << m_appPackage << QString() << int(DfuTarget::Fault::RejectInit) << QStringList()
        << "extended error";
    // No fault is set in the target; the mismatch is in the package, made with --bad-crc.
    QTest::newRow("image does not match init packet")
        << m_badCrcPackage << QString() << none << QStringList() << "extended error";
}

// Every row must end with exit code 1, its own message, no claim of success and nothing accepted
// by the target, however far the transfer got.
void TestDfuTool::fails()
{
    QFETCH(QString, package);
    QFETCH(QString, port);
    QFETCH(int, fault);
    QFETCH(QStringList, environment);
    QFETCH(QString, message);

    PtyBootloader bootloader;
    QVERIFY(bootloader.isValid());
    // Set before the tool starts, so the fault holds from its first request.
    bootloader.target.setFault(DfuTarget::Fault(fault));
    if (port.isEmpty())
        port = bootloader.slavePath();

    const ToolRun result = run({"dfu", "usb_serial", "-pkg", package, "-p", port}, environment);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    QVERIFY(!result.out.contains("Device programmed."));
    QVERIFY(bootloader.target.acceptedImages().isEmpty());
}

// Command lines that must be refused as such. The complete ones name placeholder files and ports,
// and still have to give the usage error rather than a failure to open something.
void TestDfuTool::usageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString pkg = "app.zip";
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("dfu only") << QStringList{"dfu"};
    QTest::newRow("other command") << QStringList{"pkg", "usb_serial", "-pkg", pkg, "-p", "x"};
    QTest::newRow("other transport") << QStringList{"dfu", "ble", "-pkg", pkg, "-p", "x"};
    QTest::newRow("no port") << QStringList{"dfu", "usb_serial", "-pkg", pkg};
    QTest::newRow("no package") << QStringList{"dfu", "usb_serial", "-p", "/dev/ttyACM0"};
    QTest::newRow("port without value") << QStringList{"dfu", "usb_serial", "-pkg", pkg, "-p"};
    QTest::newRow("unknown option")
        << QStringList{"dfu", "usb_serial", "-pkg", pkg, "-p", "x", "--fast"};
}

void TestDfuTool::usageError()
{
    QFETCH(QStringList, arguments);
    const ToolRun result = run(arguments);
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    // Usage errors exit with 2, which keeps them apart from the failed transfers that exit with 1
    // in fails().
    QVERIFY2(result.exitCode == 2, qPrintable(result.out + result.err));
    QVERIFY(result.err.contains("Usage: nrfutil dfu usb_serial"));
}

// Gives the test a QCoreApplication: the event loop it needs, with no display.
QTEST_GUILESS_MAIN(TestDfuTool)
#include "tst_dfutool.moc"
