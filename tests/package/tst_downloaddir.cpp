// Where the downloads go: "dl" in the working folder for a program run from its build
// folder, the user's cache folder for an installed one or wherever "dl" cannot be made.
// The folder is chosen once per process, so each case runs this executable again as a
// child ("child" argument) that stores the three files the way the updater does, in a
// fresh tree of its own (home, cache, working folder); the test then reads the tree.

#include "appinfo.h"
#include "updaterconstants.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The child: the start-up steps that matter for the folder, then one write of each file.
int childMain(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    AppSetup::setApplicationInfo();
    QDir().mkpath(UpdaterConstants::downloadDir());
    for (const QString &path :
         {UpdaterConstants::buildListFile(), UpdaterConstants::appPackageFile(),
          UpdaterConstants::blPackageFile()}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return 1;
    }
    QTextStream(stdout) << UpdaterConstants::downloadDir() << '\n';
    return 0;
}

const QString kCacheDl = QStringLiteral("cache/Orvik/Orvik updater/dl");
const QString kHomeCacheDl = QStringLiteral("home/.cache/Orvik/Orvik updater/dl");

} // namespace

class TestDownloadDir : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void folderChoice_data();
    void folderChoice();

private:
    QString m_installedCopy;
};

void TestDownloadDir::initTestCase()
{
    // The install folder compiled into this executable is a folder of the build: a copy of
    // the executable there runs "installed".
    QVERIFY(QDir().mkpath(QStringLiteral(INSTALLED_BINDIR)));
    m_installedCopy = QStringLiteral(INSTALLED_BINDIR "/tst_downloaddir");
    QFile::remove(m_installedCopy);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), m_installedCopy));
}

enum WorkingFolder { Writable, HoldsDlFolder, HoldsDlFile, ReadOnly, IsHome };

void TestDownloadDir::folderChoice_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("workingFolder");
    QTest::addColumn<bool>("xdgCacheHome");
    QTest::addColumn<QString>("downloads");       // where the three files must land
    QTest::addColumn<QStringList>("workEntries"); // what the working folder holds afterwards
    QTest::addColumn<QStringList>("homeEntries"); // and the home folder

    const QStringList none;
    const QStringList homeCache{QStringLiteral(".cache/"),
                                QStringLiteral(".cache/Orvik/"),
                                QStringLiteral(".cache/Orvik/Orvik updater/"),
                                QStringLiteral(".cache/Orvik/Orvik updater/dl/"),
                                QStringLiteral(".cache/Orvik/Orvik updater/dl/app.zip"),
                                QStringLiteral(".cache/Orvik/Orvik updater/dl/app_builds.txt"),
                                QStringLiteral(".cache/Orvik/Orvik updater/dl/bl.zip")};
    const QStringList workDl{QStringLiteral("dl/"), QStringLiteral("dl/app.zip"),
                             QStringLiteral("dl/app_builds.txt"), QStringLiteral("dl/bl.zip")};

    QTest::newRow("build folder, writable working folder")
        << false << int(Writable) << true << QStringLiteral("work/dl") << workDl << none;
    QTest::newRow("build folder, dl already there")
        << false << int(HoldsDlFolder) << true << QStringLiteral("work/dl")
        << (QStringList(workDl) << QStringLiteral("dl/old.zip")) << none;
    QTest::newRow("build folder, a file named dl in the way")
        << false << int(HoldsDlFile) << true << kCacheDl << QStringList{QStringLiteral("dl")}
        << none;
    QTest::newRow("build folder, read-only working folder")
        << false << int(ReadOnly) << true << kCacheDl << none << none;
    QTest::newRow("build folder, started in the home folder")
        << false << int(IsHome) << true << kCacheDl << none << none;
    QTest::newRow("build folder, started in the home folder, default cache")
        << false << int(IsHome) << false << kHomeCacheDl << none << homeCache;
    QTest::newRow("installed, writable working folder")
        << true << int(Writable) << true << kCacheDl << none << none;
    QTest::newRow("installed, default cache")
        << true << int(Writable) << false << kHomeCacheDl << none << homeCache;
}

// Every entry under a folder, relative to it, folders with a trailing slash, sorted.
static QStringList tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(root).relativeFilePath(path) + (it.fileInfo().isDir() ? "/" : "");
    }
    entries.sort();
    return entries;
}

void TestDownloadDir::folderChoice()
{
    QFETCH(bool, installed);
    QFETCH(int, workingFolder);
    QFETCH(bool, xdgCacheHome);
    QFETCH(QString, downloads);
    QFETCH(QStringList, workEntries);
    QFETCH(QStringList, homeEntries);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(QStringLiteral("home")) && dir.mkpath(QStringLiteral("work")));
    if (workingFolder == HoldsDlFolder) {
        QVERIFY(dir.mkpath(QStringLiteral("work/dl")));
        QFile old(dir.filePath(QStringLiteral("work/dl/old.zip")));
        QVERIFY(old.open(QIODevice::WriteOnly));
    }
    if (workingFolder == HoldsDlFile) {
        QFile file(dir.filePath(QStringLiteral("work/dl")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    if (xdgCacheHome)
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    else
        env.remove(QStringLiteral("XDG_CACHE_HOME"));

    QProcess child;
    child.setProcessEnvironment(env);
    // Even root cannot make a folder in /proc.
    child.setWorkingDirectory(workingFolder == ReadOnly ? QStringLiteral("/proc")
                              : workingFolder == IsHome ? dir.filePath(QStringLiteral("home"))
                                                        : dir.filePath(QStringLiteral("work")));
    child.start(installed ? m_installedCopy : QCoreApplication::applicationFilePath(),
                {QStringLiteral("child")});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAllStandardError().constData());

    const QString chosen = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed();
    const QStringList files{QStringLiteral("app.zip"), QStringLiteral("app_builds.txt"),
                            QStringLiteral("bl.zip")};
    for (const QString &name : files) {
        const QString path = dir.filePath(downloads + "/" + name);
        QVERIFY2(QFile::exists(path), qPrintable("missing " + path + ", chosen: " + chosen));
    }

    QCOMPARE(tree(dir.filePath(QStringLiteral("work"))), workEntries);
    QCOMPARE(tree(dir.filePath(QStringLiteral("home"))), homeEntries);
    if (workingFolder == HoldsDlFile) {
        QFile file(dir.filePath(QStringLiteral("work/dl")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestDownloadDir test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloaddir.moc"
