#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

class TestCa;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: HTTPS with a TestCa's server
// certificate, or plain HTTP. It answers GETs from a route table, one request per connection
// ("Connection: close", a Content-Length but for streams told otherwise), logs the requested
// paths and fails on demand: cut, reset, silent, slow, endless or too large answers.
//
//     TestHttpsServer server(ca);
//     server.route("/files/updater/app_builds.txt", 200, catalogue);
//     server.redirect("/old.zip", 302, "/new.zip");
//     server.closeAfter("/new.zip", 1024);
//     downloader.download(server.url("/old.zip"), "dl/app.zip");
//     ... server.requests() == {"/old.zip", "/new.zip"}
//     server.stream("/big.zip", 64 << 20);     // made while sent: the test's memory stays flat
//     server.trickle("/slow.zip", 2000);       // one body byte every 2 s
class TestHttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    // Silent: accepts connections and never says a word, not even a TLS handshake.
    enum class Mode { Tls, PlainHttp, Silent };
    enum class Fault {
        None,
        // Headers and the first faultAfterBytes body bytes, then the connection is closed
        // without a TLS close_notify: the client has them all, then an early end.
        CloseAfterBytes,
        // The same, then a TCP reset: what the client has not read yet is lost, as with a
        // dropped link.
        ResetAfterBytes,
        // The request is read and logged, the connection stays silent and open.
        NeverAnswer,
        // The headers (with the body's Content-Length) and the first faultAfterBytes body
        // bytes, then silence on an open connection.
        SilentAfterBytes,
        // The headers, then one body byte every trickleIntervalMs.
        Trickle,
        // A body of streamSize bytes of streamedBody(), made while it is sent and never held
        // whole, as fast as the client takes it; streamSize -1 is endless.
        Stream,
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response
    {
        int status = 200;
        QByteArray body;
        Headers headers; // extra headers, e.g. {"Location", "/new.zip"}
        Fault fault = Fault::None;
        qint64 faultAfterBytes = 0;
        int trickleIntervalMs = 0;
        qint64 streamSize = 0;
        bool announceLength = true; // Content-Length header; never for an endless stream
    };

    // Listens right away; check isListening(). PlainHttp ignores the CA (the target of an
    // insecure redirect, or a server that speaks no TLS).
    explicit TestHttpsServer(const TestCa &ca, Mode mode = Mode::Tls, QObject *parent = nullptr);

    quint16 port() const { return serverPort(); }
    bool isTls() const { return m_mode == Mode::Tls; }
    // "127.0.0.1:<port>", the form a host setting with a port takes.
    QString hostAndPort() const;
    // "https://127.0.0.1:<port><path>" (or http://); host may be "localhost" too.
    QUrl url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    // Routes replace an earlier route of the same path. Unknown paths get 404 "Not Found".
    // A path with a query matches its own route first, then the route of the bare path.
    void route(const QString &path, int status, const QByteArray &body = QByteArray(),
               const Headers &headers = Headers());
    void route(const QString &path, const Response &response);
    // A redirect with a Location header; location may be relative or absolute.
    void redirect(const QString &path, int status, const QString &location);
    // Faults change the route of path (made as 200 with an empty body when missing).
    void closeAfter(const QString &path, qint64 bodyBytes);
    void resetAfter(const QString &path, qint64 bodyBytes);
    void neverAnswer(const QString &path);
    void silentAfter(const QString &path, qint64 bodyBytes);
    void trickle(const QString &path, int intervalMs);
    void stream(const QString &path, qint64 size, bool announceLength = true);
    void removeRoute(const QString &path);
    void clearRoutes();

    // Request targets (path and query) in the order they arrived, routed or not.
    QStringList requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    static QByteArray reasonPhrase(int status);
    // The bytes of a streamed body from offset on: a fixed pseudo-random sequence.
    static QByteArray streamedBody(qint64 offset, int size);
    // data in the gzip format, for a route with "Content-Encoding: gzip".
    static QByteArray gzip(const QByteArray &data);

signals:
    void requestReceived(const QString &path);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Response &routeFor(const QString &path);
    void faultAfter(const QString &path, Fault fault, qint64 bodyBytes);
    void answer(QTcpSocket *socket, const QString &target);
    void sendTrickle(QTcpSocket *socket, const QByteArray &body, int intervalMs);
    void sendStream(QTcpSocket *socket, qint64 size);

    Mode m_mode;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
};
