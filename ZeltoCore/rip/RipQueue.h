#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

namespace zelto {

// Runs blocking work on a new one-thread pool whose thread is named `label`
// (the per-track serial queue) and resumes the awaiting coroutine once, with
// the exception the work threw, if any.
QCoro::Task<> runOnTrackQueue(QString label, std::function<void()> work);

} // namespace zelto
