#include "filedownloader.h"

#include "logcapture.h"
#include "testca.h"
#include "testhttpsserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/resource.h>

namespace {
constexpr int answerTimeout = 60000;
const QByteArray oldContent = "the package that was here before, longer than some new ones\n";

// Both signals of one downloader, recorded.
struct Answers
{
    explicit Answers(FileDownloader *downloader)
        : done(downloader, &FileDownloader::fileDownloaded)
        , failed(downloader, &FileDownloader::fileDownloaderError)
    {}
    int count() const { return done.count() + failed.count(); }
    QString error() const
    {
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    QSignalSpy done;
    QSignalSpy failed;
};

QList<QNetworkReply *> replies(const FileDownloader &downloader)
{
    return downloader.findChildren<QNetworkReply *>();
}

// The first answer, and then the reply gone: after that no second signal can follow.
bool waitForAnswer(const FileDownloader &downloader, const Answers &answers)
{
    return QTest::qWaitFor([&] { return answers.count() > 0 && replies(downloader).isEmpty(); },
                           answerTimeout);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + '>';
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Everything below the current folder, so that stray temporary files show up too.
QStringList entries()
{
    QStringList names;
    QDirIterator it(QStringLiteral("."), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(QStringLiteral(".")).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// "... \"<path>\": <reason>"
bool namesPathAndReason(const QString &error, const QString &path)
{
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    return error.contains(quoted) && error.section(quoted, 1).trimmed().size() > 3;
}

// The log quotes the text as Qt's debug stream does: backslash escapes inside double quotes.
QString errorLine(const QString &error)
{
    QString quoted = error;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("Error in download:  \"%1\"").arg(quoted);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240611);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Files bigger than the limit cannot be written: a full disk, without filling one.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_previousHandler);
    }
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    sighandler_t m_previousHandler = SIG_DFL;
    bool m_active = false;
};
} // namespace

class FileDownloaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesWholeBody_data();
    void writesWholeBody();
    void failureKeepsOldFile_data();
    void failureKeepsOldFile();
    void followsRedirects_data();
    void followsRedirects();
    void refusesRedirectToPlainHttp();
    void unwritableTarget_data();
    void unwritableTarget();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void answersListenerConnectedAfterDownload_data();
    void answersListenerConnectedAfterDownload();
    void secondDownloadWritesSecondPath();
    void deletionDuringTransferStaysSilent();

private:
    TestCa m_ca;
    TestCa m_strangerCa{QStringLiteral("Stranger CA")};
    std::unique_ptr<TestHttpsServer> m_server;
    std::unique_ptr<TestHttpsServer> m_plainServer;
    std::unique_ptr<TestHttpsServer> m_strangerServer;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
    QString m_startDir;
};

void FileDownloaderTest::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY2(m_strangerCa.isValid(), qPrintable(m_strangerCa.errorString()));
    m_ca.trustInProcess();

    m_server = std::make_unique<TestHttpsServer>(m_ca);
    m_plainServer = std::make_unique<TestHttpsServer>(m_ca, TestHttpsServer::Mode::PlainHttp);
    m_strangerServer = std::make_unique<TestHttpsServer>(m_strangerCa);
    QVERIFY(m_server->isListening());
    QVERIFY(m_plainServer->isListening());
    QVERIFY(m_strangerServer->isListening());
    m_startDir = QDir::currentPath();
}

// Each case runs in a fresh folder with a "dl" folder in it, and uses relative paths as the
// updater does.
void FileDownloaderTest::init()
{
    for (TestHttpsServer *server : {m_server.get(), m_plainServer.get(), m_strangerServer.get()}) {
        server->clearRoutes();
        server->clearRequests();
    }
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkdir(QStringLiteral("dl")));
    m_log = std::make_unique<LogCapture>();
}

void FileDownloaderTest::cleanup()
{
    m_log.reset();
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

void FileDownloaderTest::writesWholeBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<QString>("host");

    QByteArray allByteValues;
    for (int i = 0; i < 4 * 256; ++i)
        allByteValues.append(char(i % 256));

    const QString ip = QStringLiteral("127.0.0.1");
    QTest::newRow("text, no old file") << QByteArray("app_build_1 1.2.3\n") << false << ip;
    QTest::newRow("text replaces longer old file") << QByteArray("short\n") << true << ip;
    QTest::newRow("every byte value") << allByteValues << true << ip;
    QTest::newRow("4 MiB") << randomBytes(4 * 1024 * 1024) << true << ip;
    QTest::newRow("empty body") << QByteArray() << true << ip;
    QTest::newRow("host name localhost") << QByteArray("by name\n") << true << "localhost";
}

void FileDownloaderTest::writesWholeBody()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, oldFile);
    QFETCH(QString, host);
    const QString path = QStringLiteral("dl/app.zip");
    if (oldFile)
        QVERIFY(writeFile(path, oldContent));
    m_server->route(QStringLiteral("/files/app.zip"), 200, body);

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/files/app.zip"), host), path);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(replies(downloader).size(), 1);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.failed.count(), 0);
    QCOMPARE(answers.done.count(), 1);
    QCOMPARE(readFile(path).size(), body.size());
    QVERIFY(readFile(path) == body);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/app.zip")});
    QCOMPARE(m_log->messages(), QStringList());
}

void FileDownloaderTest::failureKeepsOldFile_data()
{
    QTest::addColumn<QString>("server"); // which server, or "closed port"
    QTest::addColumn<int>("status");     // 0: no route
    QTest::addColumn<QString>("fault");  // "close" or "reset" after faultAfter body bytes
    QTest::addColumn<int>("faultAfter");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("404") << "tls" << 0 << "" << 0 << "Not Found";
    QTest::newRow("500") << "tls" << 500 << "" << 0 << "Internal Server Error";
    QTest::newRow("503") << "tls" << 503 << "" << 0 << "Service Unavailable";
    QTest::newRow("closed mid-body") << "tls" << 200 << "close" << 64 * 1024 << "";
    QTest::newRow("closed mid-body, plain http") << "plain" << 200 << "close" << 1000 << "";
    QTest::newRow("reset mid-body") << "tls" << 200 << "reset" << 64 * 1024 << "";
    QTest::newRow("reset before body") << "tls" << 200 << "reset" << 0 << "";
    QTest::newRow("reset mid-body, plain http") << "plain" << 200 << "reset" << 1000 << "";
    QTest::newRow("connection refused") << "closed port" << 0 << "" << 0 << "refused";
    QTest::newRow("certificate of another CA") << "stranger" << 200 << "" << 0 << "";
    QTest::newRow("TLS to a plain HTTP server") << "plain as https" << 200 << "" << 0 << "";
}

void FileDownloaderTest::failureKeepsOldFile()
{
    QFETCH(QString, server);
    QFETCH(int, status);
    QFETCH(QString, fault);
    QFETCH(int, faultAfter);
    QFETCH(QString, errorPart);

    const QString path = QStringLiteral("dl/app.zip");
    const QString route = QStringLiteral("/files/app.zip");
    QVERIFY(writeFile(path, oldContent));

    TestHttpsServer *target = server == QLatin1String("stranger")         ? m_strangerServer.get()
                              : server.startsWith(QLatin1String("plain")) ? m_plainServer.get()
                                                                          : m_server.get();
    if (status != 0)
        target->route(route, status, randomBytes(1024 * 1024));
    if (fault == QLatin1String("close"))
        target->closeAfter(route, faultAfter);
    else if (fault == QLatin1String("reset"))
        target->resetAfter(route, faultAfter);
    QUrl url = target->url(route);
    if (server == QLatin1String("plain as https"))
        url.setScheme(QStringLiteral("https"));
    if (server == QLatin1String("closed port"))
        url.setPort(closedPort());

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(url, path);
    QCOMPARE(answers.count(), 0);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    const QString error = answers.error();
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(errorPart, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(m_log->messages(), QStringList{errorLine(error)});
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

void FileDownloaderTest::followsRedirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("absolute");
    QTest::addColumn<bool>("fromPlainHttp");

    QTest::newRow("301") << 301 << false << false;
    QTest::newRow("302") << 302 << false << false;
    QTest::newRow("307") << 307 << false << false;
    QTest::newRow("308") << 308 << false << false;
    QTest::newRow("302, absolute location") << 302 << true << false;
    QTest::newRow("301, http up to https") << 301 << true << true;
}

void FileDownloaderTest::followsRedirects()
{
    QFETCH(int, status);
    QFETCH(bool, absolute);
    QFETCH(bool, fromPlainHttp);

    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));
    const QByteArray body = randomBytes(100 * 1024);
    m_server->route(QStringLiteral("/new/app.zip"), 200, body);
    TestHttpsServer *first = fromPlainHttp ? m_plainServer.get() : m_server.get();
    first->redirect(QStringLiteral("/old/app.zip"), status,
                    absolute ? m_server->url(QStringLiteral("/new/app.zip")).toString()
                             : QStringLiteral("/new/app.zip"));

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(first->url(QStringLiteral("/old/app.zip")), path);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.failed.count(), 0);
    QCOMPARE(answers.done.count(), 1);
    QVERIFY(readFile(path) == body);
    QCOMPARE(first->requests().first(), QStringLiteral("/old/app.zip"));
    QCOMPARE(m_server->requests().last(), QStringLiteral("/new/app.zip"));
    QCOMPARE(m_server->requests().size() + (fromPlainHttp ? 1 : 0), 2);
    QCOMPARE(m_log->messages(), QStringList());
}

void FileDownloaderTest::refusesRedirectToPlainHttp()
{
    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));
    m_plainServer->route(QStringLiteral("/app.zip"), 200, "not what was asked for");
    m_server->redirect(QStringLiteral("/app.zip"), 302,
                       m_plainServer->url(QStringLiteral("/app.zip")).toString());

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/app.zip")), path);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(m_log->messages(), QStringList{errorLine(answers.error())});
    QCOMPARE(m_plainServer->requests(), QStringList());
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

void FileDownloaderTest::unwritableTarget_data()
{
    QTest::addColumn<QString>("path");

    // Root ignores folder modes, so only paths that cannot exist make a failure here.
    QTest::newRow("missing folder") << "nowhere/app.zip";
    QTest::newRow("below a regular file") << "somefile/app.zip";
    QTest::newRow("target is a folder") << "dl";
}

void FileDownloaderTest::unwritableTarget()
{
    QFETCH(QString, path);
    QVERIFY(writeFile(QStringLiteral("somefile"), oldContent));
    QVERIFY(writeFile(QStringLiteral("dl/keep.txt"), oldContent));
    const QStringList before = entries();
    m_server->route(QStringLiteral("/app.zip"), 200, randomBytes(10 * 1024));

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/app.zip")), path);
    QCOMPARE(answers.count(), 0);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    const QString error = answers.error();
    QVERIFY2(namesPathAndReason(error, path), qPrintable(error));
    QCOMPARE(m_log->messages().size(), 1);
    QVERIFY2(m_log->messages().first().startsWith(QLatin1String("Error in download:  \"")),
             qPrintable(m_log->messages().first()));
    QCOMPARE(entries(), before);
    QCOMPARE(readFile(QStringLiteral("somefile")), oldContent);
    QCOMPARE(readFile(QStringLiteral("dl/keep.txt")), oldContent);
}

void FileDownloaderTest::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("bodySize");

    QTest::newRow("large body") << 1024 * 1024 << 2 * 1024 * 1024;
    // Small enough to sit in a file buffer, whose failed flush Qt 5's QSaveFile overlooks.
    QTest::newRow("small body") << 1024 << 8 * 1024;
}

void FileDownloaderTest::failedWriteKeepsOldFile()
{
    QFETCH(int, limit);
    QFETCH(int, bodySize);
    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));
    m_server->route(QStringLiteral("/app.zip"), 200, randomBytes(bodySize));

    FileDownloader downloader;
    Answers answers(&downloader);
    {
        FileSizeLimit sizeLimit{rlim_t(limit)};
        QVERIFY(sizeLimit.isActive());

        downloader.download(m_server->url(QStringLiteral("/app.zip")), path);
        QVERIFY(waitForAnswer(downloader, answers));
    }
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QVERIFY2(namesPathAndReason(answers.error(), path), qPrintable(answers.error()));
    QCOMPARE(m_log->messages().size(), 1);
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

void FileDownloaderTest::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("asQUrl");
    QTest::addColumn<QString>("errorPart");

    // The test program itself is a local file that the network library would happily read.
    const QString self = QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString();
    QTest::newRow("ftp, string") << "ftp://127.0.0.1/app.zip" << false << "\"ftp\"";
    QTest::newRow("ftp, QUrl") << "ftp://127.0.0.1/app.zip" << true << "\"ftp\"";
    QTest::newRow("file, string") << self << false << "\"file\"";
    QTest::newRow("file, QUrl") << self << true << "\"file\"";
    QTest::newRow("no scheme") << "127.0.0.1/app.zip" << false << "127.0.0.1/app.zip";
    QTest::newRow("empty") << "" << false << "";
}

void FileDownloaderTest::refusesOtherSchemes()
{
    QFETCH(QString, url);
    QFETCH(bool, asQUrl);
    QFETCH(QString, errorPart);
    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));

    FileDownloader downloader;
    Answers answers(&downloader);
    if (asQUrl)
        downloader.download(QUrl(url), path);
    else
        downloader.download(url, path);
    QCOMPARE(answers.count(), 0);
    QCOMPARE(replies(downloader).size(), 0);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QVERIFY2(answers.error().contains(errorPart), qPrintable(answers.error()));
    QCOMPARE(m_log->messages().size(), 1);
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

void FileDownloaderTest::answersListenerConnectedAfterDownload_data()
{
    QTest::addColumn<bool>("success");

    QTest::newRow("success") << true;
    QTest::newRow("refused scheme") << false;
}

// The updater connects only after download() has returned.
void FileDownloaderTest::answersListenerConnectedAfterDownload()
{
    QFETCH(bool, success);
    m_server->route(QStringLiteral("/app_builds.txt"), 200, "build 1\n");
    const QString url = success ? m_server->url(QStringLiteral("/app_builds.txt")).toString()
                                : QStringLiteral("ftp://127.0.0.1/app_builds.txt");

    FileDownloader downloader;
    downloader.download(url, QStringLiteral("dl/app_builds.txt"));
    Answers answers(&downloader);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), success ? 1 : 0);
    QCOMPARE(answers.failed.count(), success ? 0 : 1);
}

void FileDownloaderTest::secondDownloadWritesSecondPath()
{
    m_server->route(QStringLiteral("/first.zip"), 200, "first body");
    m_server->route(QStringLiteral("/second.zip"), 200, "second body");

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/first.zip")), QStringLiteral("dl/app.zip"));
    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 1);

    downloader.download(m_server->url(QStringLiteral("/second.zip")), QStringLiteral("dl/bl.zip"));
    QCOMPARE(answers.count(), 1);
    QVERIFY(QTest::qWaitFor([&] { return answers.count() > 1 && replies(downloader).isEmpty(); },
                            answerTimeout));
    QCOMPARE(answers.done.count(), 2);
    QCOMPARE(answers.failed.count(), 0);
    QCOMPARE(readFile(QStringLiteral("dl/app.zip")), QByteArray("first body"));
    QCOMPARE(readFile(QStringLiteral("dl/bl.zip")), QByteArray("second body"));
    QCOMPARE(m_server->requests(),
             (QStringList{QStringLiteral("/first.zip"), QStringLiteral("/second.zip")}));
}

// The updater leaves downloads in flight when it goes; they must go quietly.
void FileDownloaderTest::deletionDuringTransferStaysSilent()
{
    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));
    m_server->route(QStringLiteral("/app.zip"), 200, "never sent");
    m_server->neverAnswer(QStringLiteral("/app.zip"));
    QSignalSpy requested(m_server.get(), &TestHttpsServer::requestReceived);

    auto *downloader = new FileDownloader;
    Answers answers(downloader);
    downloader->download(m_server->url(QStringLiteral("/app.zip")), path);
    QVERIFY(requested.wait(answerTimeout));

    delete downloader;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(answers.count(), 0);
    QCOMPARE(m_log->messages(), QStringList());
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

QTEST_GUILESS_MAIN(FileDownloaderTest)
#include "tst_filedownloader.moc"
