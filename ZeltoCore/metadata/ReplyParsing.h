#pragma once

#include "Concurrency.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <variant>

namespace zelto {

// Where the last reply was parsed; tests read it to check that a large reply
// never holds up the calling (GUI) thread.
inline std::atomic<QThread *> lastReplyParseThread{nullptr};

// Runs parse() on the user-initiated pool and hands back its result, or
// rethrows what it threw, on the caller's thread. The result is moved out of
// a holder of its own: a future hands out copies, and copying (then freeing)
// the records of a large reply on the GUI thread takes as long as parsing it.
template<typename F>
QCoro::Task<std::invoke_result_t<F>> parsedOnPool(F parse)
{
    using Result = std::invoke_result_t<F>;
    using Outcome = std::variant<std::monostate, Result, std::exception_ptr>;
    auto outcome = std::make_shared<Outcome>();
    auto run = [parse, outcome] {
        lastReplyParseThread = QThread::currentThread();
        try {
            outcome->template emplace<Result>(parse());
        } catch (...) {
            *outcome = std::current_exception();
        }
    };
    // A named future: g++ 12 mishandles temporaries of a co_await expression
    // when the coroutine throws afterwards.
    QFuture<void> parsing = QtConcurrent::run(userInitiatedPool(), run);
    co_await parsing;
    if (auto *error = std::get_if<std::exception_ptr>(outcome.get()))
        std::rethrow_exception(*error);
    co_return std::move(std::get<Result>(*outcome));
}

} // namespace zelto
