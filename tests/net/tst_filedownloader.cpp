/*
 * Runs FileDownloader against local HTTPS and plain HTTP servers that can refuse, cut, stall,
 * redirect or stream, and checks the signal that answers, the file on disk, stray files and the
 * log. A typical test sets up a route, attaches Answers, calls download() and lets waitForAnswer()
 * turn the event loop until the reply object is gone; counting signals earlier could miss a second
 * one. The servers live for the whole run and init() clears the routes of three of them, while
 * folder and log capture are new for each case. Working directory, file size limit and peak memory
 * belong to the whole process, so the cases cannot run side by side.
 */
#include "buildcatalogue.h"
#include "filedownloader.h"
#include "firmwarepackage.h"

#include "logcapture.h"
#include "testca.h"
#include "testhttpsserver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

namespace {
// Milliseconds, and only an upper bound: the waits end as soon as their condition holds. It is far
// above the 300 ms and 3000 ms stall timeouts set below, so those run out first.
constexpr int answerTimeout = 60000;
// Longer than a body such as "short\n", so a file overwritten without being cut would show the old
// tail.
const QByteArray oldContent = "the package that was here before, longer than some new ones\n";

using Failure = FileDownloader::Failure;

// Both signals of one downloader, recorded, and the kind of failure as its handler sees it.
struct Answers
{
    // The lambda holds a pointer to this object, so an Answers must stay where it was built.
    // Attach it before the event loop runs again, or the signals may already have passed.
    explicit Answers(FileDownloader *downloader)
        : done(downloader, &FileDownloader::fileDownloaded)
        , failed(downloader, &FileDownloader::fileDownloaderError)
    {
        // failure() is read while the signal is being delivered, so the list holds the kind a real
        // handler would see and not a value from some later moment.
        m_connection =
            QObject::connect(downloader, &FileDownloader::fileDownloaderError, downloader,
                             [this, downloader] { failures.append(downloader->failure()); });
    }
    // The connection's context is the downloader, which may outlive this object; without the
    // disconnect a late signal would write into a dead list. If the downloader was deleted first,
    // the connection is already gone and this does nothing.
    ~Answers() { QObject::disconnect(m_connection); }
    int count() const { return done.count() + failed.count(); }
    QString error() const
    {
        // An empty string when nothing failed. Comparing error() with QString() thus asserts
        // success and prints the error text when the check does not hold.
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }
    // None stands for no failure signal at all. Later failures stay in the list but are not looked
    // at here.
    Failure failure() const { return failures.isEmpty() ? Failure::None : failures.first(); }

    QSignalSpy done;
    QSignalSpy failed;
    QList<Failure> failures;

private:
    QMetaObject::Connection m_connection;
};

QList<QNetworkReply *> replies(const FileDownloader &downloader)
{
    // Finds the replies as descendants of the downloader. One drops out when it is destroyed, not
    // when it finishes, which makes an empty list a sign that the transfer is fully over.
    return downloader.findChildren<QNetworkReply *>();
}

// The first answer, and then the reply gone: after that no second signal can follow.
bool waitForAnswer(const FileDownloader &downloader, const Answers &answers)
{
    // A refused scheme never creates a reply, so there the signal alone decides. qWaitFor() runs
    // the event loop meanwhile, and a timeout gives false.
    return QTest::qWaitFor([&] { return answers.count() > 0 && replies(downloader).isEmpty(); },
                           answerTimeout);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker text instead of an empty array, so a file that is missing cannot pass for one with
    // an empty body.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read ") + path.toUtf8() + '>';
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only when all bytes were taken; the file is closed, and its buffer flushed, when the
    // function returns.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Everything below the current folder, so that stray temporary files show up too.
QStringList entries()
{
    QStringList names;
    // Without the Hidden flag, names that begin with a dot would be skipped, and a temporary file
    // could hide behind one.
    QDirIterator it(QStringLiteral("."), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(QStringLiteral(".")).relativeFilePath(it.next()));
    // The iterator follows the order of the file system, so sorting is what makes the list
    // comparable with a fixed one.
    names.sort();
    return names;
}

// "... \"<path>\": <reason>"
bool namesPathAndReason(const QString &error, const QString &path)
{
    const QString quoted = QLatin1Char('"') + path + QLatin1Char('"');
    // Takes what follows the first quoted path and wants more than three characters. For
    // "dl/app.zip" followed by ": x" three remain and the check fails; ": No such file" passes.
    return error.contains(quoted) && error.section(quoted, 1).trimmed().size() > 3;
}

// The log quotes the text as Qt's debug stream does: backslash escapes inside double quotes.
QString errorLine(const QString &error)
{
    QString quoted = error;
    // Backslashes go first. In the other order the backslash just put before a quote would be
    // doubled as well: a"b would become a\\"b instead of a\"b. Qt's stream also escapes control
    // characters, which this does not copy, so the texts compared must be free of them.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("Error in download:  \"%1\"").arg(quoted);
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed makes each call start the same sequence: equal sizes give equal bytes, and a
    // shorter array is the beginning of a longer one.
    QRandomGenerator generator(20240611);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

QByteArray sha256OfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The device overload reads the file piece by piece, so a large file is not loaded whole. A
    // failure gives an empty array, which no real digest of 64 hex digits can equal.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QByteArray();
    return hash.result().toHex();
}

QByteArray sha256OfStream(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr int chunk = 1024 * 1024;
    // Builds the expected digest from the server's own body generator, at most 1 MiB at a time.
    // The last step is cut to what is left: 2.5 MiB would go as 1, 1 and 0.5.
    for (qint64 offset = 0; offset < size; offset += chunk)
        hash.addData(
            TestHttpsServer::streamedBody(offset, int(qMin<qint64>(chunk, size - offset))));
    return hash.result().toHex();
}

// The process's peak resident size in KiB, as the kernel keeps it.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // A line looks like "VmHWM:    12345 kB". Cutting the six characters of the label,
        // trimming and taking the first word gives 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    // -1 marks a file or line that is not there; the caller insists on a value above zero before
    // it compares anything.
    return -1;
}

// Lowers the peak to the present size (Linux 4.0 on); false leaves the old peak standing.
// Memory that earlier cases freed goes back to the system first, so that it cannot hide
// growth.
bool resetPeakResident()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
    // Writing "5" to this file is the kernel's way to set VmHWM back to the current resident size.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

quint16 closedPort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The listener closes when probe goes out of scope,
    // so a connection there is refused for as long as no other process takes the number.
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
        // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit
        // fails with an error code instead, which is what the downloader has to cope with.
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without privileges.
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler does, so there is no moment at which a write
        // could still exceed it with the deadly default in place.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_previousHandler);
    }
    // Check this before relying on the limit: if setrlimit() was refused, the download would
    // simply succeed.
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
    void refusedCommitIsReported();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void answersListenerConnectedAfterDownload_data();
    void answersListenerConnectedAfterDownload();
    void secondDownloadWritesSecondPath();
    void deletionDuringTransferStaysSilent();
    void stallEndsDownload_data();
    void stallEndsDownload();
    void dataInTimeKeepsDownloadAlive();
    void sizeLimit_data();
    void sizeLimit();
    void largeBodyStreamsToDisk();
    void refusesSymbolicLinkTarget_data();
    void refusesSymbolicLinkTarget();
    void credentialsNeverShown_data();
    void credentialsNeverShown();
    void pinnedAddressKeepsPinOffTheWire();

private:
    TestCa m_ca;
    // This authority is not passed to trustInProcess(), so the certificate of its server has no
    // trusted issuer here.
    TestCa m_strangerCa{QStringLiteral("Stranger CA")};
    std::unique_ptr<TestHttpsServer> m_server;
    std::unique_ptr<TestHttpsServer> m_plainServer;
    std::unique_ptr<TestHttpsServer> m_strangerServer;
    // Used for the case without a TLS handshake. It is not among the servers that init() clears,
    // so a route set on it lasts until the end of the run.
    std::unique_ptr<TestHttpsServer> m_silentServer;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LogCapture> m_log;
    // The working directory before the first init(), to which cleanup() returns.
    QString m_startDir;
};

void FileDownloaderTest::initTestCase()
{
    QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString()));
    QVERIFY2(m_strangerCa.isValid(), qPrintable(m_strangerCa.errorString()));
    // Has to come before the first download; otherwise the certificate of m_server would be
    // refused just as the stranger's is.
    m_ca.trustInProcess();

    m_server = std::make_unique<TestHttpsServer>(m_ca);
    m_plainServer = std::make_unique<TestHttpsServer>(m_ca, TestHttpsServer::Mode::PlainHttp);
    m_strangerServer = std::make_unique<TestHttpsServer>(m_strangerCa);
    m_silentServer = std::make_unique<TestHttpsServer>(m_ca, TestHttpsServer::Mode::Silent);
    QVERIFY(m_silentServer->isListening());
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
    // This moves the whole process, so relative paths such as "dl/app.zip" land in the case's own
    // folder, for the downloader as well as for the helpers.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    QVERIFY(QDir().mkdir(QStringLiteral("dl")));
    // Comes last, so messages from the set-up itself are not counted as the downloader's.
    m_log = std::make_unique<LogCapture>();
}

void FileDownloaderTest::cleanup()
{
    m_log.reset();
    // Step out before the folder is deleted, or the process would be left in a directory that no
    // longer exists.
    QDir::setCurrent(m_startDir);
    m_dir.reset();
}

void FileDownloaderTest::writesWholeBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<QString>("host");

    QByteArray allByteValues;
    // 1024 bytes, each value four times. Among them are zero bytes and line ends, which string
    // handling or text mode would damage.
    for (int i = 0; i < 4 * 256; ++i)
        allByteValues.append(char(i % 256));

    const QString ip = QStringLiteral("127.0.0.1");
    QTest::newRow("text, no old file") << QByteArray("app_build_1 1.2.3\n") << false << ip;
    QTest::newRow("text replaces longer old file") << QByteArray("short\n") << true << ip;
    QTest::newRow("every byte value") << allByteValues << true << ip;
    QTest::newRow("4 MiB") << randomBytes(4 * 1024 * 1024) << true << ip;
    // Nothing is ever delivered to write, yet the old file must still be replaced by an empty one.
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
    // download() must return before it signals: at this point the transfer is one live reply and
    // no answer. Callers that connect afterwards depend on this.
    QCOMPARE(answers.count(), 0);
    QCOMPARE(replies(downloader).size(), 1);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.failed.count(), 0);
    QCOMPARE(answers.done.count(), 1);
    // The size is compared first because its two numbers make a readable message; the contents go
    // through QVERIFY, which does not print megabytes of data.
    QCOMPARE(readFile(path).size(), body.size());
    QVERIFY(readFile(path) == body);
    // An exact list of names, so a temporary file left anywhere below the folder fails the test.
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

    // No route is registered for status 0, so the 404 is the server's own answer to an unknown
    // path.
    QTest::newRow("404") << "tls" << 0 << "" << 0 << "Not Found";
    QTest::newRow("500") << "tls" << 500 << "" << 0 << "Internal Server Error";
    QTest::newRow("503") << "tls" << 503 << "" << 0 << "Service Unavailable";
    // The full body is 1 MiB, so a cut after 64 KiB comes when data has already been received. A
    // partial file must not take the target's place.
    QTest::newRow("closed mid-body") << "tls" << 200 << "close" << 64 * 1024 << "";
    QTest::newRow("closed mid-body, plain http") << "plain" << 200 << "close" << 1000 << "";
    QTest::newRow("reset mid-body") << "tls" << 200 << "reset" << 64 * 1024 << "";
    QTest::newRow("reset before body") << "tls" << 200 << "reset" << 0 << "";
    QTest::newRow("reset mid-body, plain http") << "plain" << 200 << "reset" << 1000 << "";
    QTest::newRow("connection refused") << "closed port" << 0 << "" << 0 << "refused";
    // The library's own text says only that the handshake failed.
    QTest::newRow("certificate of another CA")
        << "stranger" << 200 << "" << 0
        << QSslError(QSslError::UnableToGetLocalIssuerCertificate).errorString();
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

    // Both "plain" and "plain as https" pick the plain server through the common prefix. "closed
    // port" falls through to m_server, and its address is then pointed elsewhere.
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
    // Only the scheme changes, not the port, so the client opens a TLS handshake with a server
    // that speaks plain HTTP.
    if (server == QLatin1String("plain as https"))
        url.setScheme(QStringLiteral("https"));
    if (server == QLatin1String("closed port"))
        url.setPort(closedPort());

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(url, path);
    // The refused connection, too, must be reported later and not from within the call.
    QCOMPARE(answers.count(), 0);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), Failure::Network);
    const QString error = answers.error();
    QVERIFY(!error.isEmpty());
    QVERIFY2(error.contains(errorPart, Qt::CaseInsensitive), qPrintable(error));
    // The message has to name the address as it was asked for, with its port, so a reader of the
    // log can tell which download failed.
    QVERIFY2(error.contains(url.toString()), qPrintable(error));
    // Exactly one line, holding the same text as the signal: a failure logged twice or in other
    // words would not match.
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
    // The change of scheme is allowed in this direction; the opposite one is the subject of
    // refusesRedirectToPlainHttp().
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
    // On one server both paths are counted, 2 + 0. Starting from plain HTTP, m_server sees just
    // the new path, 1 + 1. A repeated request would give 3.
    QCOMPARE(m_server->requests().size() + (fromPlainHttp ? 1 : 0), 2);
    QCOMPARE(m_log->messages(), QStringList());
}

void FileDownloaderTest::refusesRedirectToPlainHttp()
{
    const QString path = QStringLiteral("dl/app.zip");
    QVERIFY(writeFile(path, oldContent));
    // The plain server could serve the file, so a redirect that was followed would succeed. The
    // failure can then only come from refusing the step.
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
    // No request arrived, so the redirect was turned down before anything was sent over plain
    // HTTP, not after the body had come in.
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
    // The second row uses this file as if it were a folder. The one below gives "dl" some content,
    // which must survive when "dl" itself is the target.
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
    // The route works and the server is trusted, so the path is the sole cause, and the kind must
    // say so instead of Network.
    QCOMPARE(answers.failure(), Failure::LocalFile);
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

    // Each body is larger than its limit: 2 MiB against 1 MiB here, 8 KiB against 1 KiB below.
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
        // The braces keep the limit up until the answer is in, because the writing happens while
        // the event loop runs and not inside download(). Sockets are not subject to it, so the
        // transfer itself goes on.
        FileSizeLimit sizeLimit{rlim_t(limit)};
        QVERIFY(sizeLimit.isActive());

        downloader.download(m_server->url(QStringLiteral("/app.zip")), path);
        QVERIFY(waitForAnswer(downloader, answers));
    }
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), Failure::LocalFile);
    QVERIFY2(namesPathAndReason(answers.error(), path), qPrintable(answers.error()));
    QCOMPARE(m_log->messages().size(), 1);
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

// The file takes the target's place last (off the GUI thread); when that fails, the
// failure is the answer, and nothing of the download is left behind.
void FileDownloaderTest::refusedCommitIsReported()
{
    const QString path = QStringLiteral("dl/app.zip");
    m_server->route(QStringLiteral("/app.zip"), 200, "new");
    // The three bytes come 50 ms apart, which leaves time after the request to put a folder in the
    // target's place.
    m_server->trickle(QStringLiteral("/app.zip"), 50);
    QSignalSpy requested(m_server.get(), &TestHttpsServer::requestReceived);

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/app.zip")), path);
    // Waits for the request to reach the server. The download has then started with the name still
    // free, so the folder made next gets in its way at a later stage.
    QVERIFY(requested.wait(answerTimeout));
    // Something else takes the name meanwhile: a folder that holds a file.
    QVERIFY(QDir().mkpath(path));
    // The file inside shows afterwards that the folder was neither replaced nor emptied to make
    // room.
    QVERIFY(writeFile(path + QStringLiteral("/keep"), oldContent));

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), Failure::LocalFile);
    const QString error = answers.error();
    // The exact beginning shows that the failure was met while saving, not while receiving.
    QVERIFY2(error.startsWith(QStringLiteral("Cannot save file \"dl/app.zip\": ")),
             qPrintable(error));
    QVERIFY2(namesPathAndReason(error, path), qPrintable(error));
    QCOMPARE(readFile(path + QStringLiteral("/keep")), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path, path + QStringLiteral("/keep")}));
}

void FileDownloaderTest::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("asQUrl");
    QTest::addColumn<QString>("errorPart");

    // The test program itself is a local file that the network library would happily read.
    const QString self = QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString();
    // The ftp and file addresses go through both overloads of download(), the one for strings and
    // the one for QUrl, so neither can be a way around the check.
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
    // No reply is even created: the scheme is refused before the network library gets the address.
    // The signal still waits for the event loop, hence the zero count above.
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
    // Attached after the call but before the event loop runs again. A signal sent inside
    // download() would be lost here, which matters most for the refused scheme, where the outcome
    // is known at once.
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
    // Still the one answer from the first download; the second call on the same object must not
    // signal from within either.
    QCOMPARE(answers.count(), 1);
    // waitForAnswer() asks for more than zero answers, which the first download has already met,
    // so this waits for the second one explicitly.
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
    // The reply stays open without end, so the downloader is deleted in the middle of a transfer
    // and not after one.
    m_server->neverAnswer(QStringLiteral("/app.zip"));
    QSignalSpy requested(m_server.get(), &TestHttpsServer::requestReceived);

    // On the heap, because it has to be destroyed while answers is still there to record a signal.
    auto *downloader = new FileDownloader;
    Answers answers(downloader);
    downloader->download(m_server->url(QStringLiteral("/app.zip")), path);
    // Deleting before the request has arrived would test an idle connection instead of a running
    // transfer.
    QVERIFY(requested.wait(answerTimeout));

    delete downloader;
    // Gives whatever the deletion left in the queue a chance to run, so a late signal or log line
    // would show up in the checks below.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(answers.count(), 0);
    QCOMPARE(m_log->messages(), QStringList());
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

void FileDownloaderTest::stallEndsDownload_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("plainHttp");

    QTest::newRow("silence after the headers") << "headers" << false;
    QTest::newRow("silence after the headers, plain http") << "headers" << true;
    QTest::newRow("silence mid-body") << "mid-body" << false;
    QTest::newRow("no TLS handshake") << "no handshake" << false;
    QTest::newRow("request never answered") << "never" << false;
    // Data does arrive, but the gaps of 2000 ms are longer than the timeout of 300 ms, so each of
    // them counts as a stall.
    QTest::newRow("one byte every 2 s") << "trickle" << false;
}

// With a short stall timeout; the server's silence is far longer.
void FileDownloaderTest::stallEndsDownload()
{
    QFETCH(QString, fault);
    QFETCH(bool, plainHttp);
    const QString path = QStringLiteral("dl/app.zip");
    const QString route = QStringLiteral("/files/app.zip");
    QVERIFY(writeFile(path, oldContent));

    const bool silent = fault == QLatin1String("no handshake");
    TestHttpsServer *target = silent      ? m_silentServer.get()
                              : plainHttp ? m_plainServer.get()
                                          : m_server.get();
    // Set for all rows. The silent server gets it too, although the case there ends before any
    // request can be made.
    target->route(route, 200, randomBytes(256 * 1024));
    if (fault == QLatin1String("headers"))
        target->silentAfter(route, 0);
    else if (fault == QLatin1String("mid-body"))
        target->silentAfter(route, 100 * 1024);
    else if (fault == QLatin1String("never"))
        target->neverAnswer(route);
    else if (fault == QLatin1String("trickle"))
        target->trickle(route, 2000);
    QUrl url = target->url(route);
    // The client has to speak TLS to this server: the point is a handshake that gets no reply.
    if (silent)
        url.setScheme(QStringLiteral("https"));

    FileDownloader downloader;
    // Both checks pin the default before it is shortened, so a changed constant is noticed even
    // though no test waits 30 s.
    QCOMPARE(downloader.stallTimeout(), FileDownloader::DEFAULT_STALL_TIMEOUT_MS);
    QCOMPARE(FileDownloader::DEFAULT_STALL_TIMEOUT_MS, 30000);
    downloader.setStallTimeout(300);
    Answers answers(&downloader);
    downloader.download(url, path);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), Failure::TimedOut);
    const QString error = answers.error();
    QVERIFY2(error.contains(QLatin1Char('"') + url.toString() + QLatin1Char('"')),
             qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("timed out")), qPrintable(error));
    // The message gives the timeout in seconds: 300 ms is shown as 0.3 s.
    QVERIFY2(error.contains(QLatin1String("0.3 s")), qPrintable(error));
    QCOMPARE(m_log->messages(), QStringList{errorLine(error)});
    QCOMPARE(readFile(path), oldContent);
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

// Bytes that keep coming put the stall off, however long the whole download takes. The
// gaps are a thirtieth of the timeout.
void FileDownloaderTest::dataInTimeKeepsDownloadAlive()
{
    const QString path = QStringLiteral("dl/app.zip");
    const QByteArray body = randomBytes(40);
    // 40 bytes at 100 ms each take about 4 s, longer than the 3 s timeout below. A timer running
    // over the whole download, not restarted by data, would end this one.
    m_server->route(QStringLiteral("/slow.zip"), 200, body);
    m_server->trickle(QStringLiteral("/slow.zip"), 100);

    FileDownloader downloader;
    downloader.setStallTimeout(3000);
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/slow.zip")), path);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.error(), QString());
    QCOMPARE(answers.done.count(), 1);
    QCOMPARE(readFile(path), body);
}

void FileDownloaderTest::sizeLimit_data()
{
    QTest::addColumn<qint64>("maxBytes"); // -1: the default
    QTest::addColumn<QString>("kind");    // "plain", "gzip", "stream" or "unannounced stream"
    QTest::addColumn<qint64>("size");     // of the decoded body; -1: endless
    QTest::addColumn<bool>("fits");

    // 1 MiB, 1048576 bytes. The limit itself still fits; one byte more does not.
    const qint64 limit = 1024 * 1024;
    QTest::newRow("exactly the limit") << limit << "plain" << limit << true;
    QTest::newRow("one byte over, announced") << limit << "plain" << limit + 1 << false;
    // Without an announced length the excess can be noticed only by counting what comes in, where
    // the row before could be refused from the headers.
    QTest::newRow("one byte over, not announced")
        << limit << "unannounced stream" << limit + 1 << false;
    QTest::newRow("endless body") << limit << "stream" << qint64(-1) << false;
    QTest::newRow("gzip, within the limit decoded") << limit << "gzip" << limit << true;
    // The limit applies to the decoded body, here 16 MiB, and not to the smaller number of bytes
    // that travel.
    QTest::newRow("gzip, over the limit decoded") << limit << "gzip" << 16 * limit << false;
    QTest::newRow("announced over the default limit")
        << qint64(-1) << "stream" << FileDownloader::DEFAULT_MAX_BYTES + 1 << false;
}

void FileDownloaderTest::sizeLimit()
{
    QFETCH(qint64, maxBytes);
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(bool, fits);
    const QString path = QStringLiteral("dl/app.zip");
    const QString route = QStringLiteral("/files/app.zip");
    QVERIFY(writeFile(path, oldContent));

    QByteArray body;
    if (kind == QLatin1String("plain")) {
        body = TestHttpsServer::streamedBody(0, int(size));
        m_server->route(route, 200, body);
    } else if (kind == QLatin1String("gzip")) {
        // Text, so that it shrinks a lot: the bytes on the wire stay far below the limit.
        for (int line = 0; body.size() < size; ++line)
            body += "line " + QByteArray::number(line) + " of a firmware image\n";
        // The last line usually runs past the wanted size. Cutting it makes the row that must fit
        // hit the limit exactly.
        body.truncate(int(size));
        const QByteArray onWire = TestHttpsServer::gzip(body);
        // Makes sure that compression really took effect: for the 1 MiB row the wire must carry
        // less than 128 KiB.
        QVERIFY(onWire.size() < size / 8);
        m_server->route(route, 200, onWire, {{"Content-Encoding", "gzip"}});
    } else {
        // The last argument says whether the length is announced. body stays empty for these
        // kinds, but none of their rows is meant to fit, so it is never compared.
        m_server->stream(route, size, kind == QLatin1String("stream"));
    }

    FileDownloader downloader;
    QCOMPARE(downloader.maxBytes(), FileDownloader::DEFAULT_MAX_BYTES);
    QCOMPARE(FileDownloader::DEFAULT_MAX_BYTES, 64 * 1024 * 1024);
    // A row with -1 leaves the default of 64 MiB in force.
    if (maxBytes >= 0)
        downloader.setMaxBytes(maxBytes);
    Answers answers(&downloader);
    downloader.download(m_server->url(route), path);

    QVERIFY(waitForAnswer(downloader, answers));
    if (fits) {
        QCOMPARE(answers.error(), QString());
        QCOMPARE(answers.done.count(), 1);
        QVERIFY(readFile(path) == body);
        QCOMPARE(m_log->messages(), QStringList());
    } else {
        QCOMPARE(answers.done.count(), 0);
        QCOMPARE(answers.failed.count(), 1);
        QCOMPARE(answers.failure(), Failure::TooLarge);
        const QString error = answers.error();
        QVERIFY2(error.contains(m_server->url(route).toString()), qPrintable(error));
        // Reads the limit back from the downloader, so the text must show the one in force:
        // 1048576 when set by the row, 67108864 by default.
        QVERIFY2(error.contains(QStringLiteral("limit of %1 bytes").arg(downloader.maxBytes())),
                 qPrintable(error));
        QCOMPARE(m_log->messages(), QStringList{errorLine(error)});
        QCOMPARE(readFile(path), oldContent);
    }
    QCOMPARE(entries(), (QStringList{QStringLiteral("dl"), path}));
}

// The body goes to disk as it comes; the process never holds it whole.
void FileDownloaderTest::largeBodyStreamsToDisk()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine: the peak says nothing about us.
    QSKIP("peak memory is not measurable under AddressSanitizer");
#endif
    const QString path = QStringLiteral("dl/app.zip");
    // The largest body the default limit lets through, so setMaxBytes() is not needed.
    const qint64 size = FileDownloader::DEFAULT_MAX_BYTES;
    m_server->stream(QStringLiteral("/big.zip"), size);
    // Computed before the peak is reset, so the memory this takes is not charged to the download.
    const QByteArray expected = sha256OfStream(size);

    FileDownloader downloader;
    Answers answers(&downloader);
    // The order matters: reset, read the starting value, then download. If the reset is refused,
    // before holds the peak since the process started and growth shows just what goes beyond it;
    // the message printed below tells which case applied.
    const bool reset = resetPeakResident();
    const qint64 before = peakResidentKiB();
    QVERIFY(before > 0);
    downloader.download(m_server->url(QStringLiteral("/big.zip")), path);
    QVERIFY(waitForAnswer(downloader, answers));
    // Read before the file is hashed, so only the download falls between the two readings.
    const qint64 growth = peakResidentKiB() - before;

    QCOMPARE(answers.error(), QString());
    QCOMPARE(answers.done.count(), 1);
    QCOMPARE(QFileInfo(path).size(), size);
    QCOMPARE(sha256OfFile(path), expected);
    qInfo("Peak resident size grew by %lld KiB for a %lld MiB body (peak %s)", growth,
          size / (1024 * 1024), reset ? "reset before" : "not resettable, since start");
    // 32 MiB, half the size of the body: holding all 64 MiB in memory at once would exceed it.
    QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(growth)));
}

void FileDownloaderTest::refusesSymbolicLinkTarget_data()
{
    QTest::addColumn<bool>("dangling");

    QTest::newRow("link to a file") << false;
    // An existence check follows the link and reports that nothing is there, so this row needs the
    // downloader to look at the link itself.
    QTest::newRow("dangling link") << true;
}

// Written through, the link would put the package wherever it points.
void FileDownloaderTest::refusesSymbolicLinkTarget()
{
    QFETCH(bool, dangling);
    const QString path = QStringLiteral("dl/app.zip");
    // Absolute, because a relative link would be resolved from "dl", where it lies, and not from
    // the current folder. symLinkTarget() returns an absolute path too, so the two can be
    // compared.
    const QString pointee = QDir::current().absoluteFilePath(QStringLiteral("elsewhere.txt"));
    if (!dangling)
        QVERIFY(writeFile(pointee, oldContent));
    QVERIFY(QFile::link(pointee, path));
    m_server->route(QStringLiteral("/app.zip"), 200, "the new package");

    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(m_server->url(QStringLiteral("/app.zip")), path);
    QCOMPARE(answers.count(), 0);

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 0);
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), Failure::LocalFile);
    const QString error = answers.error();
    QVERIFY2(namesPathAndReason(error, path), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("symbolic link")), qPrintable(error));
    QCOMPARE(m_log->messages(), QStringList{errorLine(error)});
    // The link must still be a link. Renaming a finished file over it would leave the pointee
    // alone but turn the target into a regular file.
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(QFileInfo(path).symLinkTarget(), pointee);
    // For the dangling link, a file appearing at the far end would mean the body was written
    // through it.
    if (dangling)
        QVERIFY(!QFileInfo::exists(pointee));
    else
        QCOMPARE(readFile(pointee), oldContent);
}

void FileDownloaderTest::credentialsNeverShown_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<Failure>("failure");

    // No route is set up for this row, so the server answers that the path is unknown.
    QTest::newRow("404") << "404" << Failure::Network;
    QTest::newRow("connection refused") << "refused" << Failure::Network;
    QTest::newRow("certificate of another CA") << "stranger" << Failure::Network;
    QTest::newRow("stalled") << "stall" << Failure::TimedOut;
    QTest::newRow("too large") << "large" << Failure::TooLarge;
    QTest::newRow("unsupported scheme") << "ftp" << Failure::Network;
}

void FileDownloaderTest::credentialsNeverShown()
{
    QFETCH(QString, situation);
    QFETCH(Failure, failure);
    const QString route = QStringLiteral("/files/app.zip");

    // The situations not named here or below keep m_server and its plain address; each of the
    // others changes one thing about server, route or address.
    TestHttpsServer *target =
        situation == QLatin1String("stranger") ? m_strangerServer.get() : m_server.get();
    if (situation == QLatin1String("stall"))
        target->neverAnswer(route);
    else if (situation == QLatin1String("large"))
        target->route(route, 200, randomBytes(2000));
    QUrl url = target->url(route);
    if (situation == QLatin1String("refused"))
        url.setPort(closedPort());
    if (situation == QLatin1String("ftp"))
        url.setScheme(QStringLiteral("ftp"));
    // Copied after the port and scheme are final but before the name and password go in, so it is
    // exactly the address the message should still show.
    const QUrl withoutCredentials = url;
    url.setUserName(QStringLiteral("alice"));
    url.setPassword(QStringLiteral("s3cr3t-pw"));

    FileDownloader downloader;
    // Short only where the stall is the point: a busy machine may take longer than that over
    // a TLS handshake.
    if (situation == QLatin1String("stall"))
        downloader.setStallTimeout(300);
    // The "large" body has 2000 bytes, twice this limit.
    downloader.setMaxBytes(1000);
    Answers answers(&downloader);
    // toString() keeps the password unless told otherwise, so the downloader really receives the
    // credentials it must not repeat.
    downloader.download(url.toString(), QStringLiteral("dl/app.zip"));

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.failed.count(), 1);
    QCOMPARE(answers.failure(), failure);
    const QString error = answers.error();
    QVERIFY2(error.contains(withoutCredentials.toString()), qPrintable(error));
    QCOMPARE(m_log->messages().size(), 1);
    // The signal's text and the log line are checked separately, since either could leak what the
    // other leaves out.
    for (const QString &text : {error, m_log->messages().first()}) {
        QVERIFY2(!text.contains(QLatin1String("alice")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("s3cr3t")), qPrintable(text));
    }
}

// A catalogue address may carry the package's SHA-256 as its fragment; the server never
// sees it, and the file that arrives is the one the pin names.
void FileDownloaderTest::pinnedAddressKeepsPinOffTheWire()
{
    const QByteArray body = randomBytes(50 * 1024);
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    m_server->route(QStringLiteral("/files/app.zip"), 200, body);
    // The pin is written in upper case while digest is in lower case, so the comparison below also
    // shows that packageAddress() brings it to lower case.
    const QString field = m_server->url(QStringLiteral("/files/app.zip")).toString() +
                          QStringLiteral("#sha256=") + QString::fromLatin1(digest.toUpper());

    const BuildCatalogue::PackageAddress address = BuildCatalogue::packageAddress(field);
    QCOMPARE(address.sha256, digest);
    FileDownloader downloader;
    Answers answers(&downloader);
    downloader.download(address.url, QStringLiteral("dl/app.zip"));

    QVERIFY(waitForAnswer(downloader, answers));
    QCOMPARE(answers.done.count(), 1);
    // The recorded request is the bare path, so the fragment did not travel with it.
    QCOMPARE(m_server->requests(), QStringList{QStringLiteral("/files/app.zip")});
    QString reason;
    // Closes the circle: the file on disk is checked against the pin parsed from the address, not
    // against the digest computed above.
    QVERIFY2(FirmwarePackage::sha256Matches(QStringLiteral("dl/app.zip"), address.sha256, &reason),
             qPrintable(reason));
}

// Runs on a QCoreApplication, so no display is needed, while the event loop that the downloads
// rely on is still there.
QTEST_GUILESS_MAIN(FileDownloaderTest)
#include "tst_filedownloader.moc"
