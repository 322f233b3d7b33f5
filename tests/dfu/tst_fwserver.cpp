// The firmware server script: nginx over HTTPS on loopback with a test CA made at run time.

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Drives the script's ca, start and stop commands and fetches from the running server with Qt and
// with curl. Qt Test runs the slots in the order declared, so stopStops() has to stay last: the
// tests before it need the server.
class TestFwServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void servesOverHttps_data();
    void servesOverHttps();
    void curlVerifiesWithTheCa();
    void untrustedWithoutTheCa();
    void stopStops();

private:
    bool fwserver(const QStringList &arguments, QByteArray *out = nullptr);
    QNetworkReply::NetworkError get(const QString &path, const QList<QSslCertificate> &cas,
                                    QByteArray *body);

    QTemporaryDir m_state;
    quint16 m_port = 0;
    QString m_ca;
    // Tells cleanupTestCase() whether there is still a server to stop.
    bool m_started = false;
};

// True only for a normal exit with code 0. `out` is filled even when the command fails, but stays
// as it was if it does not end within two minutes.
bool TestFwServer::fwserver(const QStringList &arguments, QByteArray *out)
{
    QProcess process;
    process.start(FWSERVER_PATH, arguments);
    if (!process.waitForFinished(120000))
        return false;
    // Read once into a variable, as reading empties the buffer and the warning below needs the
    // text too.
    const QByteArray output = process.readAllStandardOutput();
    if (out)
        *out = output;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "fwserver" << arguments << "failed:" << output
                   << process.readAllStandardError();
        return false;
    }
    return true;
}

void TestFwServer::initTestCase()
{
    QVERIFY(m_state.isValid());
    // A free port, let go just before nginx takes it.
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        m_port = probe.serverPort();
    }
    QByteArray out;
    QVERIFY(fwserver({"ca", m_state.path()}, &out));
    // The ca command prints the path of the certificate; trimming drops the line end.
    m_ca = QString::fromLocal8Bit(out.trimmed());
    QVERIFY2(QFile::exists(m_ca), qPrintable(m_ca));

    QVERIFY(fwserver({"start", m_state.path(), QString::number(m_port)}));
    m_started = true;
}

void TestFwServer::cleanupTestCase()
{
    if (m_started)
        fwserver({"stop", m_state.path()});
}

// Fetches one path, trusting only `cas`. After a timeout `body` is unchanged, and the reply is
// destroyed with the manager, its parent. Otherwise `body` is overwritten, even when an error is
// returned.
QNetworkReply::NetworkError TestFwServer::get(const QString &path,
                                              const QList<QSslCertificate> &cas, QByteArray *body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("https://localhost:%1%2").arg(m_port).arg(path)));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the default list rather than adding to it, so an empty list trusts nobody.
    ssl.setCaCertificates(cas);
    request.setSslConfiguration(ssl);
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(60000))
        return QNetworkReply::TimeoutError;
    *body = reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    delete reply;
    return error;
}

void TestFwServer::servesOverHttps_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");

    QByteArray binary(70000, Qt::Uninitialized);
    // Sets every byte left uninitialised above. The i / 256 term makes each block of 256 differ
    // from the one before: byte 0 is 0, byte 256 is 1.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char(i * 31 + i / 256);
    QTest::newRow("catalogue") << "/files/updater/app_builds.txt"
                               << QByteArray("# builds\nKovra https://localhost/files/app.zip\n");
    QTest::newRow("package") << "/files/app.zip" << binary;
}

void TestFwServer::servesOverHttps()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);

    // No directory is made here: www/files and www/files/updater have to be there once
    // initTestCase() is done.
    QFile file(m_state.path() + "/www" + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QByteArray body;
    QCOMPARE(get(path, QSslCertificate::fromPath(m_ca), &body), QNetworkReply::NoError);
    QCOMPARE(body, content);

    // The same server and CA with a path that does not exist: a 404 shows that the success above
    // came from the file.
    QCOMPARE(get("/files/missing.zip", QSslCertificate::fromPath(m_ca), &body),
             QNetworkReply::ContentNotFoundError);
}

void TestFwServer::curlVerifiesWithTheCa()
{
    // Writes its own content, so the result does not depend on what servesOverHttps() left there.
    QFile file(m_state.path() + "/www/files/updater/app_builds.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Kovra https://127.0.0.1/app.zip\n");
    file.close();

    QProcess curl;
    // With --fail an HTTP error gives a non-zero exit code instead of an error page on stdout; -sS
    // hides the progress but keeps the error text for the check below.
    curl.start("curl",
               {"-sS", "--fail", "--cacert", m_ca,
                QStringLiteral("https://127.0.0.1:%1/files/updater/app_builds.txt").arg(m_port)});
    QVERIFY(curl.waitForFinished(60000));
    QVERIFY2(curl.exitCode() == 0, curl.readAllStandardError().constData());
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("Kovra https://127.0.0.1/app.zip\n"));
}

// A path the server does serve; only the missing CA makes the handshake fail.
void TestFwServer::untrustedWithoutTheCa()
{
    QByteArray body;
    QCOMPARE(get("/files/updater/app_builds.txt", {}, &body),
             QNetworkReply::SslHandshakeFailedError);
}

void TestFwServer::stopStops()
{
    QVERIFY(fwserver({"stop", m_state.path()}));
    // Cleared only once the stop has worked; if it failed, cleanupTestCase() tries again.
    m_started = false;
    QVERIFY(!QFile::exists(m_state.path() + "/nginx.pid"));
    QByteArray body;
    // A refused connection shows that nothing listens on the port any more, which the missing pid
    // file alone would not.
    QCOMPARE(get("/files/updater/app_builds.txt", QSslCertificate::fromPath(m_ca), &body),
             QNetworkReply::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(TestFwServer)
#include "tst_fwserver.moc"
