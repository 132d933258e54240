#pragma once

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <vector>

namespace zelto::test {

// A monotonic clock that only moves when something sleeps on it, and a
// sleeper that records each wait and returns at once. Hand clock() and
// sleeper() to code that takes an injectable clock (MetadataHTTPClient).
class FakeTiming
{
public:
    std::chrono::nanoseconds now{std::chrono::hours(1)};
    std::vector<std::chrono::nanoseconds> sleeps;

    [[nodiscard]] std::function<std::chrono::nanoseconds()> clock()
    {
        return [this] { return now; };
    }

    [[nodiscard]] std::function<QCoro::Task<>(std::chrono::nanoseconds)> sleeper()
    {
        return [this](std::chrono::nanoseconds duration) -> QCoro::Task<> {
            sleeps.push_back(duration);
            now += duration;
            co_return;
        };
    }

    // Waits in milliseconds, for readable expectations.
    [[nodiscard]] std::vector<long long> sleepsMs() const
    {
        std::vector<long long> ms;
        for (auto s : sleeps)
            ms.push_back(std::chrono::round<std::chrono::milliseconds>(s).count());
        return ms;
    }
};

} // namespace zelto::test
