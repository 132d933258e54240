#pragma once

#include "Concurrency.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <type_traits>
#include <variant>

namespace zelto {

// Where the last reply was parsed; tests read it to check that a large reply
// never holds up the calling (GUI) thread.
inline std::atomic<QThread *> lastReplyParseThread{nullptr};

// Runs parse() on the user-initiated pool and hands back its result, or
// rethrows what it threw, on the caller's thread.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> parsedOnPool(F parse)
{
    using Result = std::invoke_result_t<F>;
    using Outcome = std::variant<Result, std::exception_ptr>;
    auto run = [parse]() -> Outcome {
        lastReplyParseThread = QThread::currentThread();
        try {
            return parse();
        } catch (...) {
            return std::current_exception();
        }
    };
    // A named future: g++ 12 mishandles temporaries of a co_await expression
    // when the coroutine throws afterwards.
    QFuture<Outcome> parsing = QtConcurrent::run(userInitiatedPool(), run);
    Outcome outcome = co_await parsing;
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::move(std::get<Result>(outcome));
}

} // namespace zelto
