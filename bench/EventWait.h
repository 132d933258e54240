#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace zelto::bench {

// Runs an event loop until `done` holds or `limitMs` has passed. A real
// loop, not processEvents(): objects the views delete later (image
// responses, textures, pooled delegates) only go in one, as in the app.
template<typename P>
bool waitUntil(P &&done, int limitMs = 60000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

inline void spinFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

} // namespace zelto::bench
