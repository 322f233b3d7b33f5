#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A certificate authority made for one test run with the openssl command line, and a server
// certificate it signed for "localhost" and 127.0.0.1. Keys live only in a temporary folder.
//
//     TestCa ca;
//     QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
//     ca.trustInProcess();
class TestCa
{
public:
    // Runs openssl; check isValid() afterwards.
    explicit TestCa(const QString &commonName = QStringLiteral("Orvik Test CA"));

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }

    // PEM files, for programs such as nginx or a hashed CA folder.
    QString directory() const { return m_dir.path(); }
    QString caCertificatePath() const;
    QString serverCertificatePath() const;
    QString serverKeyPath() const;

    QSslCertificate caCertificate() const { return m_caCertificate; }
    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QSslKey serverKey() const { return m_serverKey; }

    // Adds the CA to this process's default TLS configuration; call before the first request.
    // Qt reads its trust from there (SSL_CERT_FILE is ignored).
    void trustInProcess() const;

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QSslCertificate m_caCertificate;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};
