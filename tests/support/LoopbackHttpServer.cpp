/*
 * Implements the loopback server: each accepted socket gets a buffer and a connection number,
 * readyRead appends bytes, and serveBuffered parses one complete header block into a Request,
 * records it, and picks a Reply from the canned list, then the handler, then 404. answer writes
 * the status line and headers, then the body whole, trickled, cut or held. finishRequest pairs
 * with each in-flight mark to keep the concurrency count, and endAnswer either closes or schedules
 * the next buffered request on a kept-alive connection. Everything runs from the creating thread's
 * event loop.
 */
#include "support/LoopbackHttpServer.h"

#include "support/AwaitTask.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>
#include <utility>

namespace zelto::test {

namespace {

// Unlisted codes get the phrase "Status", so the status line stays well-formed.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

using Reply = LoopbackHttpServer::Reply;

Reply Reply::json(QByteArray body, int status)
{
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return r;
}

Reply Reply::bytes(QByteArray body, QByteArray contentType)
{
    Reply r;
    r.body = std::move(body);
    if (!contentType.isEmpty())
        r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return r;
}

Reply Reply::text(QByteArray body, int status)
{
    Reply r = bytes(std::move(body), "text/plain; charset=utf-8");
    r.status = status;
    return r;
}

Reply Reply::html(QByteArray body, int status)
{
    Reply r = bytes(std::move(body), "text/html; charset=utf-8");
    r.status = status;
    return r;
}

Reply Reply::withStatus(int code)
{
    Reply r;
    r.status = code;
    return r;
}

Reply Reply::redirect(const QString &location, int code)
{
    Reply r;
    r.status = code;
    r.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return r;
}

Reply Reply::stalled()
{
    Reply r;
    r.stall = true;
    return r;
}

Reply Reply::dropped()
{
    Reply r;
    r.drop = true;
    return r;
}

Reply &Reply::withHeader(QByteArray name, QByteArray value)
{
    headers.append(qMakePair(std::move(name), std::move(value)));
    return *this;
}

Reply &Reply::after(std::chrono::milliseconds wait)
{
    delay = wait;
    return *this;
}

Reply &Reply::trickled(std::chrono::milliseconds interval)
{
    trickle = interval;
    return *this;
}

QString LoopbackHttpServer::Request::queryValue(const QString &key) const
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent)
{
    // Port 0 lets the system pick a free port, which port() reads back.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1");
    m_started.start();
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Keys are copied because the hashes change while sockets go; the sockets have no parent, so
    // they are deleted here. Disconnecting from this object first keeps abort() from running the
    // disconnected handler.
    const auto sockets = m_buffers.keys();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

QUrl LoopbackHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 LoopbackHttpServer::port() const
{
    return m_server.serverPort();
}

QUrl LoopbackHttpServer::url(const QString &pathAndQuery) const
{
    // The argument is appended as given, so it should begin with "/".
    return QUrl(baseUrl().toString() + pathAndQuery, QUrl::TolerantMode);
}

void LoopbackHttpServer::setReply(const QString &path, Reply reply)
{
    setReplies(path, {std::move(reply)});
}

void LoopbackHttpServer::setReplies(const QString &path, QList<Reply> replies)
{
    m_replies[path] = std::move(replies);
    // Resetting the count restarts the sequence at the first reply.
    m_served[path] = 0;
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackHttpServer::clear()
{
    m_replies.clear();
    m_served.clear();
    m_handler = nullptr;
    m_requests.clear();
    // Sockets and buffers survive; the peak restarts at the number still in flight, so those
    // requests stay counted.
    m_maxConcurrent = m_concurrent;
}

QList<LoopbackHttpServer::Request> LoopbackHttpServer::requests(const QString &path) const
{
    QList<Request> matching;
    for (const Request &request : m_requests)
        if (request.path == path)
            matching.append(request);
    return matching;
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    return waitUntil([this, count] { return m_requests.size() >= count; }, timeout);
}

void LoopbackHttpServer::onNewConnection()
{
    // Drains every pending connection; connection numbers start at 1 and clear() never resets
    // them.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(nullptr);
        m_buffers.insert(socket, {});
        m_connectionIds.insert(socket, ++m_connections);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Ends any in-flight count first, so a stalled or delayed request stops counting once
            // the client leaves.
            finishRequest(socket);
            m_buffers.remove(socket);
            m_connectionIds.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket *socket)
{
    if (m_inFlight.contains(socket)) {
        // Without keep-alive one request per connection; later bytes are ignored.
        const QByteArray more = socket->readAll();
        // With keep-alive, bytes arriving mid-answer wait in the buffer for endAnswer's later
        // serveBuffered.
        if (m_keepAlive)
            m_buffers[socket].append(more);
        return;
    }
    m_buffers[socket].append(socket->readAll());
    serveBuffered(socket);
}

void LoopbackHttpServer::serveBuffered(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    const auto headerEnd = buffer.indexOf("\r\n\r\n");
    // An incomplete header block waits for the next readyRead.
    if (headerEnd < 0)
        return;

    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // Drops the headers and the blank line; any body bytes would be parsed as the next request.
    buffer.remove(0, headerEnd + 4);  // the clients send GETs without a body
    // "GET /a?b=1 HTTP/1.1" gives method GET, rawTarget "/a?b=1", rawPath "/a" and rawQuery "b=1";
    // missing parts come out empty through value().
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.rawTarget = requestLine.value(1);
    const auto questionMark = request.rawTarget.indexOf('?');
    request.rawPath = questionMark < 0 ? request.rawTarget : request.rawTarget.left(questionMark);
    request.rawQuery = questionMark < 0 ? QByteArray() : request.rawTarget.mid(questionMark + 1);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    request.query.setQuery(QString::fromUtf8(request.rawQuery));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const auto colon = line.indexOf(':');
        // Lines without a name before the colon are skipped; a repeated header name keeps its last
        // value.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    request.connection = m_connectionIds.value(socket);
    request.elapsedMs = m_started.elapsed();
    request.receivedAt = std::chrono::steady_clock::now();
    m_requests.append(request);

    // Marked before the reply is chosen, so stalled and delayed requests count as concurrent.
    m_inFlight.insert(socket, true);
    m_maxConcurrent = std::max(m_maxConcurrent, ++m_concurrent);

    const Reply reply = replyFor(request);
    if (reply.stall)
        return;
    if (reply.drop) {
        finishRequest(socket);
        socket->abort();
        return;
    }
    if (reply.delay.count() > 0) {
        // The client may disconnect, and the socket be deleted, before the timer fires.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delay, this, [this, guard, reply] {
            if (guard)
                answer(guard, reply);
        });
        return;
    }
    answer(socket, reply);
}

LoopbackHttpServer::Reply LoopbackHttpServer::replyFor(const Request &request)
{
    const auto canned = m_replies.find(request.path);
    if (canned != m_replies.end() && !canned->isEmpty()) {
        int &served = m_served[request.path];
        // The index is clamped: with two replies, the third request gets min(2, 1) = 1, the last
        // one.
        const Reply reply = canned->at(std::min<qsizetype>(served, canned->size() - 1));
        ++served;
        return reply;
    }
    // Reached only when the path has no canned list or an empty one.
    if (m_handler)
        return m_handler(request);
    return Reply::withStatus(404);
}

void LoopbackHttpServer::answer(QTcpSocket *socket, const Reply &reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (!reply.closeDelimited)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // A close-delimited body can only end by closing, so it forces Connection: close even with
    // keep-alive.
    const bool close = !m_keepAlive || reply.closeDelimited;
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head);
    // Trickling takes precedence over cutAfter; an empty body is never trickled.
    if (reply.trickle.count() > 0 && !reply.body.isEmpty()) {
        trickleBody(socket, reply.body, reply.trickle, close);
        return;
    }
    // A cutAfter at or beyond the body size sends the whole body normally. A held reply stays in
    // flight until releaseHeld().
    if (reply.cutAfter >= 0 && reply.cutAfter < reply.body.size()) {
        socket->write(reply.body.left(reply.cutAfter));
        if (reply.holdAfterCut) {
            socket->flush();
            m_held.append(qMakePair(QPointer<QTcpSocket>(socket), reply.body.mid(reply.cutAfter)));
            return;
        }
        finishRequest(socket);
        socket->disconnectFromHost();  // broken mid-body
        return;
    }
    socket->write(reply.body);
    endAnswer(socket, close);
}

// Each step writes one byte and schedules the rest, so a 3-byte body at 10 ms takes three writes
// over about 30 ms.
void LoopbackHttpServer::trickleBody(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval,
                                     bool close)
{
    QTimer::singleShot(interval, this, [this, socket, rest, interval, close] {
        if (!socket)
            return;
        socket->write(rest.left(1));
        if (rest.size() > 1)
            trickleBody(socket, rest.mid(1), interval, close);
        else
            endAnswer(socket, close);
    });
}

void LoopbackHttpServer::endAnswer(QTcpSocket *socket, bool close)
{
    finishRequest(socket);
    if (close) {
        socket->disconnectFromHost();
        return;
    }
    // The next request may already wait in the buffer.
    QPointer<QTcpSocket> guard(socket);
    // Deferred so serveBuffered does not recurse from inside answer; skipped when onReadyRead has
    // already started the next request.
    QTimer::singleShot(0, this, [this, guard] {
        if (guard && !m_inFlight.contains(guard))
            serveBuffered(guard);
    });
}

void LoopbackHttpServer::releaseHeld()
{
    // Taking the list first makes a second call do nothing; sockets already gone are skipped.
    const auto held = std::exchange(m_held, {});
    for (const auto &[socket, rest] : held) {
        if (!socket)
            continue;
        socket->write(rest);
        finishRequest(socket);
        socket->disconnectFromHost();
    }
}

void LoopbackHttpServer::finishRequest(QTcpSocket *socket)
{
    // Decrements only when the socket was marked, so finishing twice, as a drop followed by its
    // disconnect does, counts once.
    if (m_inFlight.remove(socket))
        --m_concurrent;
}

} // namespace zelto::test
