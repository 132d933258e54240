#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace zelto::test {

// A tiny HTTP/1.1 server on 127.0.0.1 (random port) standing in for the online
// services in tests: MusicBrainz, Cover Art Archive, iTunes, feeds, downloads.
// It lives on the thread that creates it and answers from that thread's event
// loop, so a test awaits the client with QCoro::waitFor or awaitTask().
//
//   LoopbackHttpServer server;
//   server.setReply("/ws/2/discid/abc", LoopbackHttpServer::Reply::json(R"({"releases":[]})"));
//   server.setReplies("/busy", {Reply::withStatus(503), Reply::text("ok")});  // one per request, the last repeats
//   ... qputenv("ZELTO_MUSICBRAINZ_BASE", server.baseUrl().toString().toUtf8());
//   EXPECT_EQ(server.requests("/ws/2/discid/abc").size(), 1);
//
// Unknown paths get 404 with an empty body. Every answer closes its connection
// unless setKeepAlive(true), which serves further requests on the same one.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  // sent as given, after the status line
        std::chrono::milliseconds delay{0};            // wait this long before answering
        bool stall = false;          // never answer; the connection stays open until the client gives up
        bool drop = false;           // close the connection without any answer
        bool closeDelimited = false; // no Content-Length: the body ends when the connection closes
        std::chrono::milliseconds trickle{0};  // send the body one byte at a time, this far apart
        // Send only the first cutAfter bytes of the body, then close the
        // connection (a transfer broken mid-body), or with holdAfterCut keep
        // it open until releaseHeld() sends the rest.
        qsizetype cutAfter = -1;
        bool holdAfterCut = false;

        static Reply json(QByteArray body, int status = 200);
        static Reply bytes(QByteArray body, QByteArray contentType);  // empty type: no Content-Type header
        static Reply text(QByteArray body, int status = 200);         // text/plain
        static Reply html(QByteArray body, int status = 200);
        static Reply withStatus(int code);                            // empty body, no Content-Type
        static Reply redirect(const QString &location, int code = 302);
        static Reply stalled();
        static Reply dropped();

        Reply &withHeader(QByteArray name, QByteArray value);
        Reply &after(std::chrono::milliseconds wait);
        Reply &trickled(std::chrono::milliseconds interval);
    };

    struct Request
    {
        QByteArray method;
        QString path;          // percent-decoded path
        QByteArray rawTarget;  // request target exactly as sent: path and query, still encoded
        QByteArray rawPath;    // encoded path
        QByteArray rawQuery;   // encoded query, without "?"
        QUrlQuery query;       // parsed from rawQuery
        QHash<QByteArray, QByteArray> headers;  // names lower-cased
        int connection = 0;    // 1 for the first connection the server accepted, 2 for the next, ...
        qint64 elapsedMs = 0;  // since the server started
        std::chrono::steady_clock::time_point receivedAt;

        [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        // A query item's value, fully decoded ("+" stays "+").
        [[nodiscard]] QString queryValue(const QString &key) const;
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    [[nodiscard]] QUrl baseUrl() const;  // "http://127.0.0.1:<port>"
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QUrl url(const QString &pathAndQuery) const;  // baseUrl + the given encoded path

    // Canned replies by decoded path (query ignored). setReplies answers
    // the n-th request with the n-th reply; the last one repeats.
    void setReply(const QString &path, Reply reply);
    void setReplies(const QString &path, QList<Reply> replies);
    // Consulted for paths without canned replies.
    void setHandler(Handler handler);
    void clear();  // forget replies, handler and recorded requests
    void setKeepAlive(bool keepAlive) { m_keepAlive = keepAlive; }

    [[nodiscard]] QList<Request> requests() const { return m_requests; }
    [[nodiscard]] QList<Request> requests(const QString &path) const;
    // Most requests that were being answered at one time (a delayed or
    // stalled request counts until its answer is written or it is closed).
    [[nodiscard]] int maxConcurrentRequests() const { return m_maxConcurrent; }

    // Sends the rest of every reply held by holdAfterCut and closes them.
    void releaseHeld();

    // Runs the event loop until `count` requests arrived in all, or the timeout.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Connection;

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void serveBuffered(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Reply &reply);
    void trickleBody(QPointer<QTcpSocket> socket, QByteArray rest, std::chrono::milliseconds interval, bool close);
    void endAnswer(QTcpSocket *socket, bool close);
    void finishRequest(QTcpSocket *socket);
    Reply replyFor(const Request &request);

    QTcpServer m_server;
    QElapsedTimer m_started;
    QHash<QString, QList<Reply>> m_replies;
    QHash<QString, int> m_served;
    Handler m_handler;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, bool> m_inFlight;
    QHash<QTcpSocket *, int> m_connectionIds;
    int m_connections = 0;
    bool m_keepAlive = false;
    QList<QPair<QPointer<QTcpSocket>, QByteArray>> m_held;  // socket, body bytes not sent yet
    int m_concurrent = 0;
    int m_maxConcurrent = 0;
};

} // namespace zelto::test
