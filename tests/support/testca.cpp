/*
 * Builds a throwaway certificate chain by running openssl three times in a temporary folder: a
 * self-signed CA, a server key with its signing request, then the certificate the CA signs from
 * it. The constructor does all of this and stops at the first failure with m_error set. m_valid
 * turns true only after Qt has loaded both certificates and the server key, so the accessors and
 * trustInProcess() are of use only then.
 */
#include "testca.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace {
// Elliptic-curve keys: made in milliseconds, unlike RSA.
const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};

// A missing or unreadable file gives a null certificate, which the constructor tests with
// isNull().
QSslCertificate readCertificate(const QString &path)
{
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path);
    return certificates.isEmpty() ? QSslCertificate() : certificates.first();
}
} // namespace

TestCa::TestCa(const QString &commonName)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: ") + m_dir.errorString();
        return;
    }

    // The extensions go in by file because "openssl x509 -req" does not take them from the request
    // by itself. The subjectAltName entries are what clients match the host against.
    QFile extensions(m_dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("basicConstraints = critical, CA:FALSE\n"
                         "keyUsage = critical, digitalSignature, keyEncipherment\n"
                         "extendedKeyUsage = serverAuth\n"
                         "subjectAltName = DNS:localhost, IP:127.0.0.1\n") < 0) {
        m_error = QStringLiteral("cannot write %1: %2")
                      .arg(extensions.fileName(), extensions.errorString());
        return;
    }
    // Closing flushes the buffered text to disk before openssl reads the file.
    extensions.close();

    // The order matters: the third command reads ca.pem, ca.key and server.csr, which the first
    // two write. The && chain stops at the first failure, and run() has then already filled
    // m_error. With -nodes the keys are unencrypted, so nothing asks for a passphrase.
    const bool made =
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("7"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                        QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")}) &&
        run(QStringList{QStringLiteral("req")} + newKey +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                        QStringLiteral("-out"), QStringLiteral("server.csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
        run(QStringList{
            QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
            QStringLiteral("7"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    if (!made)
        return;

    m_caCertificate = readCertificate(caCertificatePath());
    m_serverCertificate = readCertificate(serverCertificatePath());
    // The algorithm given to QSslKey has to match the key type in newKey. If the file does not
    // open, m_serverKey stays null and the check below reports it.
    QFile key(serverKeyPath());
    if (key.open(QIODevice::ReadOnly))
        m_serverKey = QSslKey(&key, QSsl::Ec);
    if (m_caCertificate.isNull() || m_serverCertificate.isNull() || m_serverKey.isNull()) {
        m_error = QStringLiteral("openssl's output in %1 cannot be read by Qt").arg(m_dir.path());
        return;
    }
    m_valid = true;
}

QString TestCa::caCertificatePath() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString TestCa::serverCertificatePath() const
{
    return m_dir.filePath(QStringLiteral("server.pem"));
}

QString TestCa::serverKeyPath() const
{
    return m_dir.filePath(QStringLiteral("server.key"));
}

void TestCa::trustInProcess() const
{
    // Works on a copy, so the CAs already in the default configuration stay and the test CA is
    // added to them.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QList<QSslCertificate>{m_caCertificate});
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Runs one openssl command and blocks until it ends, with no time limit. File names in the
// arguments are relative to the temporary folder. On failure m_error holds the command and its
// output, stderr included because the channels are merged.
bool TestCa::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral(ORVIK_OPENSSL_PROGRAM), arguments);
    if (!openssl.waitForStarted(-1)) {
        m_error = QStringLiteral("cannot start %1: %2")
                      .arg(QStringLiteral(ORVIK_OPENSSL_PROGRAM), openssl.errorString());
        return false;
    }
    // Gives openssl an end of input, so a command that reads stdin ends instead of hanging the
    // test.
    openssl.closeWriteChannel();
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (!openssl.waitForFinished(-1) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error =
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}
