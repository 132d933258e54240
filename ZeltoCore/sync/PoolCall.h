#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent>

#include <exception>
#include <utility>

namespace zelto {

// Runs `function` on the pool and hands back whatever it threw, so a
// coroutine can co_await the future and rethrow on its own thread (QFuture
// turns foreign exceptions into QUnhandledException). Make the future before
// the co_await: g++ 12 mishandles lambda temporaries inside a co_await.
template<typename Function>
QFuture<std::exception_ptr> runCatching(QThreadPool *pool, Function function)
{
    return QtConcurrent::run(pool, [function = std::move(function)]() -> std::exception_ptr {
        try {
            function();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
}

inline void rethrowIfSet(const std::exception_ptr &error)
{
    if (error)
        std::rethrow_exception(error);
}

} // namespace zelto
