// Run by MetadataHTTPClientTest: an application that quits (or is destroyed
// without ever running its loop) while a request of the shared client is in
// flight. Exits 0 when the client was torn down while the application object
// still stood and the pending call ended instead of hanging.
#include "metadata/MetadataHTTPClient.h"

#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

using zelto::MetadataHTTPClient;
using zelto::test::LoopbackHttpServer;

int main(int argc, char **argv)
{
    const bool runLoop = argc > 1 && std::strcmp(argv[1], "quit") == 0;
    bool destroyed = false;
    bool appStood = false;
    bool beforeExecReturned = false;
    bool callEnded = false;
    {
        QCoreApplication app(argc, argv);
        LoopbackHttpServer server;
        server.setReply(QStringLiteral("/stall"), LoopbackHttpServer::Reply::stalled());
        MetadataHTTPClient &client = MetadataHTTPClient::shared();
        QObject::connect(&client, &QObject::destroyed, [&] {
            destroyed = true;
            appStood = QCoreApplication::instance() == &app;
        });
        auto call = [&]() -> QCoro::Task<> {
            try {
                co_await MetadataHTTPClient::shared().get(server.url(QStringLiteral("/stall")));
            } catch (const MetadataHTTPClient::HTTPError &) {
            }
            callEnded = true;
        };
        auto pending = call();
        if (!server.waitForRequests(1))
            return 3;
        if (runLoop) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            app.exec();
            beforeExecReturned = destroyed;
        }
    }
    std::printf("destroyed=%d appStood=%d beforeExecReturned=%d callEnded=%d\n", destroyed, appStood,
                beforeExecReturned, callEnded);
    const bool ok = destroyed && appStood && callEnded && (!runLoop || beforeExecReturned);
    return ok ? 0 : 1;
}
