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
// ("Connection: close", always a Content-Length), logs the requested paths and fails on demand.
//
//     TestHttpsServer server(ca);
//     server.route("/files/updater/app_builds.txt", 200, catalogue);
//     server.redirect("/old.zip", 302, "/new.zip");
//     server.closeAfter("/new.zip", 1024);
//     downloader.download(server.url("/old.zip"), "dl/app.zip");
//     ... server.requests() == {"/old.zip", "/new.zip"}
class TestHttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    enum class Mode { Tls, PlainHttp };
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
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response
    {
        int status = 200;
        QByteArray body;
        Headers headers; // extra headers, e.g. {"Location", "/new.zip"}
        Fault fault = Fault::None;
        qint64 faultAfterBytes = 0;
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
    void removeRoute(const QString &path);
    void clearRoutes();

    // Request targets (path and query) in the order they arrived, routed or not.
    QStringList requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    static QByteArray reasonPhrase(int status);

signals:
    void requestReceived(const QString &path);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Response &routeFor(const QString &path);
    void answer(QTcpSocket *socket, const QString &target);

    Mode m_mode;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
};
