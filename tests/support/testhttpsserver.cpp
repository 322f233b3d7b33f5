/*
 * Accepts connections on a loopback port and answers each from a table of paths, with faults on
 * demand. incomingConnection() wraps the descriptor in a plain or TLS socket and gathers the
 * request head; answer() then logs the target, looks up the route and writes the head and as much
 * body as the fault allows. Slow and streamed bodies go on from there, driven by a timer or by the
 * socket's write signals. It all runs on signals, so the thread that owns the server needs a
 * running event loop. State for one connection lives in shared pointers held by that socket's
 * lambdas.
 */
#include "testhttpsserver.h"

#include "testca.h"

#include <QSslSocket>
#include <QTimer>
#include <QtEndian>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {
const QByteArray headerEnd = QByteArrayLiteral("\r\n\r\n");
// Applies while the blank line that ends the head has not come: past 65536 bytes the connection is
// reset, so the buffer cannot grow without end.
constexpr int maxHeaderSize = 64 * 1024;

// abort() alone sends a FIN; a zero linger turns the close into an RST, as a dropped link does.
void resetConnection(QTcpSocket *socket)
{
#ifdef Q_OS_UNIX
    // The option has to be set before abort(), which closes the descriptor.
    const linger noLinger{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger,
                 sizeof noLinger);
#endif
    socket->abort();
}

// Accepts printable ASCII, CR, LF and tab. A TLS record starts with the byte 0x16, so a handshake
// sent to the plain port fails at its first byte. Raw UTF-8 in a request fails too.
bool isText(const QByteArray &bytes)
{
    for (const char byte : bytes) {
        const auto c = uchar(byte);
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c >= 0x7f)
            return false;
    }
    return true;
}

// Keeps a streamed body's unsent part small: the server must not hold what it streams.
constexpr qint64 streamChunk = 64 * 1024;
// 262144 bytes. The limit is tested before a chunk is written, so the backlog can pass it by up to
// one chunk.
constexpr qint64 streamBacklog = 4 * streamChunk;

// Bitwise CRC-32 as gzip uses it. The mask 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is mixed in only when a 1 is shifted out. Empty data gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

bool hasHeader(const TestHttpsServer::Headers &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

TestHttpsServer::TestHttpsServer(const TestCa &ca, Mode mode, QObject *parent)
    : QTcpServer(parent)
    , m_mode(mode)
    , m_certificate(ca.serverCertificate())
    , m_key(ca.serverKey())
{
    // Port 0 lets the system pick a free one, so servers in parallel tests do not collide.
    listen(QHostAddress::LocalHost, 0);
}

QString TestHttpsServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

// The path is filled in last: a "%20" in it would otherwise be taken as a place marker by a later
// arg().
QUrl TestHttpsServer::url(const QString &path, const QString &host) const
{
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(isTls() ? QStringLiteral("https") : QStringLiteral("http"), host)
                    .arg(port())
                    .arg(path));
}

void TestHttpsServer::route(const QString &path, int status, const QByteArray &body,
                            const Headers &headers)
{
    Response response;
    response.status = status;
    response.body = body;
    response.headers = headers;
    route(path, response);
}

// Replaces the whole entry, fault included. Set the route first and its fault after, or the fault
// is lost.
void TestHttpsServer::route(const QString &path, const Response &response)
{
    m_routes.insert(path, response);
}

void TestHttpsServer::redirect(const QString &path, int status, const QString &location)
{
    route(path, status, QByteArray(), Headers{{QByteArrayLiteral("Location"), location.toUtf8()}});
}

void TestHttpsServer::closeAfter(const QString &path, qint64 bodyBytes)
{
    faultAfter(path, Fault::CloseAfterBytes, bodyBytes);
}

void TestHttpsServer::resetAfter(const QString &path, qint64 bodyBytes)
{
    faultAfter(path, Fault::ResetAfterBytes, bodyBytes);
}

// Status, body and headers of an existing route stay. A route has one fault at a time, so the last
// call wins.
void TestHttpsServer::faultAfter(const QString &path, Fault fault, qint64 bodyBytes)
{
    Response &response = routeFor(path);
    response.fault = fault;
    response.faultAfterBytes = bodyBytes;
}

void TestHttpsServer::neverAnswer(const QString &path)
{
    routeFor(path).fault = Fault::NeverAnswer;
}

void TestHttpsServer::silentAfter(const QString &path, qint64 bodyBytes)
{
    faultAfter(path, Fault::SilentAfterBytes, bodyBytes);
}

void TestHttpsServer::trickle(const QString &path, int intervalMs)
{
    Response &response = routeFor(path);
    response.fault = Fault::Trickle;
    response.trickleIntervalMs = intervalMs;
}

// A negative size is endless and so gets no Content-Length, whatever announceLength says. Without
// that header the client knows the end only by the close of the connection. The route's own body
// is not sent.
void TestHttpsServer::stream(const QString &path, qint64 size, bool announceLength)
{
    Response &response = routeFor(path);
    response.fault = Fault::Stream;
    response.streamSize = size;
    response.announceLength = announceLength && size >= 0;
}

// Each byte depends only on its absolute position, so the split into chunks does not matter:
// streamedBody(0, 10).mid(4) equals streamedBody(4, 6). A test can check a download piece by
// piece.
QByteArray TestHttpsServer::streamedBody(qint64 offset, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        quint64 x = quint64(offset + i) * 0x9e3779b97f4a7c15ull;
        x ^= x >> 29;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray TestHttpsServer::gzip(const QByteArray &data)
{
    // qCompress gives a 4-byte length, then a zlib stream: a 2-byte header, the deflate data
    // and a 4-byte Adler-32. gzip wants the same deflate data between its own header and end.
    const QByteArray zlib = qCompress(data, 9);
    // Skips 6 bytes in front and drops 4 at the end: 30 bytes from qCompress leave 20 of deflate
    // data.
    const QByteArray deflate = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);
    // The length is given because the header holds zero bytes, which would end a C string early.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
    out += deflate;
    char tail[8];
    // The gzip trailer is the CRC-32 of the uncompressed data, then its length, both
    // little-endian.
    qToLittleEndian<quint32>(crc32(data), tail);
    qToLittleEndian<quint32>(quint32(data.size()), tail + 4);
    out.append(tail, 8);
    return out;
}

void TestHttpsServer::removeRoute(const QString &path)
{
    m_routes.remove(path);
}

void TestHttpsServer::clearRoutes()
{
    m_routes.clear();
}

QByteArray TestHttpsServer::reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status " + QByteArray::number(status);
    }
}

// The reference points into m_routes, so use it before the next insert or removal, which may
// invalidate it.
TestHttpsServer::Response &TestHttpsServer::routeFor(const QString &path)
{
    auto it = m_routes.find(path);
    if (it == m_routes.end())
        it = m_routes.insert(path, Response());
    return *it;
}

void TestHttpsServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = isTls() ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (m_mode == Mode::Silent) {
        // Reads and drops the input, so the client can keep sending and sees only the lack of an
        // answer.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        return;
    }
    // A failed handshake or a client that went away: nothing more to do with this one.
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    });

    // The head may arrive in several pieces, so it is gathered here across readyRead signals.
    struct Request
    {
        QByteArray head;
        bool complete = false;
    };
    auto request = std::make_shared<Request>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
        if (request->complete)
            return; // one request per connection
        request->head.append(socket->readAll());
        if (!isText(request->head)) {
            // A TLS hello on the plain port, or other noise: answer as a web server does, which
            // the client then fails to read as TLS.
            request->complete = true;
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        if (!request->head.contains(headerEnd)) {
            if (request->head.size() > maxHeaderSize)
                resetConnection(socket);
            return;
        }
        // "GET /path HTTP/1.1"
        request->complete = true;
        // Only the target is used: the method is not looked at, so a HEAD or POST is answered like
        // a GET.
        const QList<QByteArray> requestLine =
            request->head.left(request->head.indexOf("\r\n")).split(' ');
        if (requestLine.size() < 3) {
            resetConnection(socket);
            return;
        }
        answer(socket, QString::fromUtf8(requestLine.at(1)));
    });

    // For TLS, readyRead brings decrypted bytes, so the handler above serves both kinds of socket.
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setLocalCertificate(m_certificate);
        tls->setPrivateKey(m_key);
        tls->startServerEncryption();
    }
}

void TestHttpsServer::answer(QTcpSocket *socket, const QString &target)
{
    // Logged and signalled before the lookup, so a directly connected slot can still change the
    // route for this very request.
    m_requests.append(target);
    emit requestReceived(target);

    // "/a.zip?v=2" is tried whole first, then as "/a.zip".
    auto it = m_routes.constFind(target);
    if (it == m_routes.constEnd())
        it = m_routes.constFind(QUrl(target).path());
    Response response;
    if (it != m_routes.constEnd()) {
        response = *it;
    } else {
        response.status = 404;
        response.body = "Not Found\n";
    }
    if (response.fault == Fault::NeverAnswer)
        return;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    // The full body size is announced even if the answer is cut: a 4096-byte body with closeAfter
    // 1024 says 4096 and sends 1024, which is how the client can tell it is incomplete.
    if (response.fault != Fault::Stream)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    else if (response.announceLength)
        head += "Content-Length: " + QByteArray::number(response.streamSize) + "\r\n";
    head += "Connection: close\r\n";
    if (!hasHeader(response.headers, "Content-Type"))
        head += "Content-Type: application/octet-stream\r\n";
    for (const auto &header : qAsConst(response.headers))
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";

    switch (response.fault) {
    case Fault::SilentAfterBytes:
        socket->write(head + response.body.left(int(response.faultAfterBytes)));
        return;
    case Fault::Trickle:
        socket->write(head);
        sendTrickle(socket, response.body, response.trickleIntervalMs);
        return;
    case Fault::Stream:
        socket->write(head);
        sendStream(socket, response.streamSize);
        return;
    default:
        break;
    }

    // Only normal answers end here; the two cut faults need the flush logic below.
    if (response.fault != Fault::CloseAfterBytes && response.fault != Fault::ResetAfterBytes) {
        socket->write(head + response.body);
        socket->disconnectFromHost(); // after the write buffer has gone out
        return;
    }

    socket->write(head + response.body.left(int(response.faultAfterBytes)));
    // End only once the partial answer has left the process; abort() would drop it. With TLS
    // that is told by encryptedBytesWritten: bytesWritten comes before the encrypted bytes
    // reach the TCP socket.
    auto *tls = qobject_cast<QSslSocket *>(socket);
    const bool reset = response.fault == Fault::ResetAfterBytes;
    // The write signal can fire again after the buffers are empty; the flag lets the connection be
    // ended only once.
    auto done = std::make_shared<bool>(false);
    auto endWhenFlushed = [socket, tls, reset, done] {
        if (*done || socket->bytesToWrite() > 0 || (tls && tls->encryptedBytesToWrite() > 0))
            return;
        *done = true;
        if (reset)
            resetConnection(socket);
        else
            socket->abort();
    };
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, endWhenFlushed);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, endWhenFlushed);
}

// The first byte goes out after one interval, and the close comes one interval after the last
// byte: 3 bytes at 2000 ms leave at 2, 4 and 6 s, with the close at 8 s. The timer is a child of
// the socket, so it dies with the connection.
void TestHttpsServer::sendTrickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}

// Writes chunks until the backlog is full, then returns; each write signal calls refill again to
// top it up. A slow client thus slows the production of the body.
void TestHttpsServer::sendStream(QTcpSocket *socket, qint64 size)
{
    auto *tls = qobject_cast<QSslSocket *>(socket);
    auto offset = std::make_shared<qint64>(0);
    auto refill = [socket, tls, size, offset] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        while (size < 0 || *offset < size) {
            // Under TLS, bytes wait in two places, as plain text and as encrypted data, and both
            // count.
            const qint64 backlog =
                socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
            if (backlog >= streamBacklog)
                return;
            // The last chunk is what remains: a size of 150000 goes out as 65536, 65536 and 18928.
            const int count = int(size < 0 ? streamChunk : qMin(streamChunk, size - *offset));
            socket->write(streamedBody(*offset, count));
            *offset += count;
        }
        // Moving offset past size makes both this test and the loop false for later signals. A
        // size of 0 closes at the first call; a negative size never gets here.
        if (*offset == size) {
            *offset = size + 1; // once
            socket->disconnectFromHost();
        }
    };
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, refill);
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    // Starts the body at once, without waiting for the head to be flushed.
    refill();
}
