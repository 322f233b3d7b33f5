// The misbehaving firmware server: each of its faults is the fault it claims to be, as Qt's
// network library sees it (the matrix rows rely on that to fail for the right reason).

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslError>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

// Checks each fault from the client's side. initTestCase() has the certificates made, writes a
// package for the server to send, starts the server and learns its ports; faults() then makes one
// request per row and compares the error, the TLS error and how much of the body came through.
class TestFaultServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void faults_data();
    void faults();

private:
    // Declared before m_server, so the directory is removed only after the process object is gone.
    QTemporaryDir m_state;
    QProcess m_server;
    // Listener name to port, as read from the file the server writes.
    QMap<QString, int> m_ports;
    QByteArray m_package;
};

void TestFaultServer::initTestCase()
{
    QVERIFY(m_state.isValid());
    // Each command has to end well before the next starts, as both work on the same state
    // directory.
    for (const char *command : {"ca", "badcerts"}) {
        QProcess fwserver;
        fwserver.start(FWSERVER_PATH, {QString::fromLatin1(command), m_state.path()});
        QVERIFY(fwserver.waitForFinished(120000));
        QVERIFY2(fwserver.exitCode() == 0, fwserver.readAllStandardError().constData());
    }
    QVERIFY(QDir().mkpath(m_state.path() + "/www/files"));
    m_package.resize(100000);
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 0,
    // but byte 256 is 1792 + 1, which is 1 as a char. A piece lost or out of place then shows in
    // the comparison.
    for (int i = 0; i < m_package.size(); ++i)
        m_package[i] = char(i * 7 + i / 251);
    QFile file(m_state.path() + "/www/files/app.zip");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(m_package);
    file.close();

    const QString portsFile = m_state.path() + "/ports";
    // The server's messages go straight to the test's own output, next to the row that caused
    // them.
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    m_server.start(FAULTSERVER_PATH, {m_state.path(), portsFile});
    // The ports file is the sign that the server is up, so nothing is requested before it exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portsFile), 20000);
    QFile ports(portsFile);
    QVERIFY(ports.open(QIODevice::ReadOnly));
    // A line such as "tls=4443" gives two parts and is stored; the empty piece after the last
    // newline gives one and is skipped.
    for (const QByteArray &line : ports.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('=');
        if (parts.size() == 2)
            m_ports[QString::fromLatin1(parts[0])] = parts[1].toInt();
    }
    // The rows use six listeners. A missing one stops the test here, instead of becoming port 0 in
    // a request, since operator[] on the map makes up a zero.
    QCOMPARE(m_ports.size(), 6);
}

void TestFaultServer::cleanupTestCase()
{
    // Also the way out when initTestCase() failed before the server was started.
    if (m_server.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_server.processId()), SIGTERM);
    // SIGTERM lets the server shut down by itself; one that ignores it fails the test.
    QVERIFY(m_server.waitForFinished(10000));
}

void TestFaultServer::faults_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("error");       // QNetworkReply::NetworkError
    QTest::addColumn<int>("sslError");    // QSslError::SslError seen, or -1
    // 100 compares every byte, 0 wants an empty body, and a value between, such as 50, only means
    // some but not all.
    QTest::addColumn<int>("bodyPercent"); // of the package that arrived; -1: not checked

    using R = QNetworkReply;
    QTest::newRow("good") << "tls"
                          << "/files/app.zip" << int(R::NoError) << -1 << 100;
    QTest::newRow("plain http") << "http"
                                << "/files/app.zip" << int(R::NoError) << -1 << 100;
    // An error response may have a body of its own, so its length is left alone.
    QTest::newRow("500") << "tls"
                         << "/500/files/app.zip" << int(R::InternalServerError) << -1 << -1;
    QTest::newRow("redirect loop")
        << "tls"
        << "/loop/files/app.zip" << int(R::TooManyRedirectsError) << -1 << 0;
    // The redirect policy set in faults() refuses to go from https to http, which Qt reports as an
    // insecure redirect.
    QTest::newRow("https to http")
        << "tls"
        << "/to-http/files/app.zip" << int(R::InsecureRedirectError) << -1 << 0;
    QTest::newRow("reset mid-body")
        << "tls"
        << "/reset/files/app.zip" << int(R::RemoteHostClosedError) << -1 << 50;
    // Qt reports its own transfer timeout as a cancelled operation, so this row and the silent
    // listener expect the same error.
    QTest::newRow("stall after the headers")
        << "tls"
        << "/stall/files/app.zip" << int(R::OperationCanceledError) << -1 << 0;
    QTest::newRow("no TLS handshake")
        << "silent"
        << "/files/app.zip" << int(R::OperationCanceledError) << -1 << 0;
    // The three certificate rows share one network error; only the TLS error tells them apart.
    QTest::newRow("unknown CA") << "unknown_ca"
                                << "/files/app.zip" << int(R::SslHandshakeFailedError)
                                << int(QSslError::UnableToGetLocalIssuerCertificate) << 0;
    QTest::newRow("wrong host") << "wrong_host"
                                << "/files/app.zip" << int(R::SslHandshakeFailedError)
                                << int(QSslError::HostNameMismatch) << 0;
    QTest::newRow("expired") << "expired"
                             << "/files/app.zip" << int(R::SslHandshakeFailedError)
                             << int(QSslError::CertificateExpired) << 0;
}

void TestFaultServer::faults()
{
    QFETCH(QString, listener);
    QFETCH(QString, path);
    QFETCH(int, error);
    QFETCH(int, sslError);
    QFETCH(int, bodyPercent);

    // Only the listener named "http" speaks plain HTTP; the silent one gets https too, so that the
    // client waits for a handshake.
    const QString scheme = listener == "http" ? QStringLiteral("http") : QStringLiteral("https");
    QNetworkAccessManager manager;
    // Stalls end after 2 s of silence instead of never.
    manager.setTransferTimeout(2000);
    QNetworkRequest request(
        QUrl(QStringLiteral("%1://localhost:%2%3").arg(scheme).arg(m_ports[listener]).arg(path)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities, so the result does not depend on what this machine
    // trusts.
    ssl.setCaCertificates(QSslCertificate::fromPath(m_state.path() + "/tls/ca.crt"));
    request.setSslConfiguration(ssl);

    QNetworkReply *reply = manager.get(request);
    QList<QSslError::SslError> seen;
    // The errors are noted but not ignored, so the handshake still fails as it would in the
    // product.
    connect(reply, &QNetworkReply::sslErrors, this, [&seen](const QList<QSslError> &errors) {
        for (const QSslError &e : errors)
            seen << e.error();
    });
    qint64 received = 0;
    QByteArray body;
    connect(reply, &QNetworkReply::readyRead, this, [&] { body += reply->readAll(); });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Far longer than the 2 s transfer timeout, so a stall ends with the reply's own error and not
    // here.
    QVERIFY(finished.wait(30000));
    // Picks up what arrived after the last readyRead.
    body += reply->readAll();
    received = body.size();

    QCOMPARE(int(reply->error()), error);
    if (sslError >= 0)
        QVERIFY2(seen.contains(QSslError::SslError(sslError)), qPrintable(reply->errorString()));
    if (bodyPercent == 100)
        QCOMPARE(body, m_package);
    else if (bodyPercent > 0)
        QVERIFY2(received > 0 && received < m_package.size(),
                 qPrintable(QString::number(received)));
    else if (bodyPercent == 0)
        QCOMPARE(received, qint64(0));
    delete reply;
}

QTEST_GUILESS_MAIN(TestFaultServer)
#include "tst_faultserver.moc"
