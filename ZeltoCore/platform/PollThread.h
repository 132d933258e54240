#pragma once

#include <functional>
#include <thread>

namespace zelto {

// A thread that sleeps in poll() on one descriptor and can be woken to stop,
// for the kernel event sources (udev, the mount table).
class PollThread
{
public:
    PollThread();
    ~PollThread();
    PollThread(const PollThread &) = delete;
    PollThread &operator=(const PollThread &) = delete;

    [[nodiscard]] bool valid() const { return m_wakeFd >= 0; }
    void start(std::function<void()> body);
    // Wakes the thread and joins it; the owner calls this before freeing what
    // the body reads.
    void stop();
    // On the thread: waits until `fd` reports one of `events` (or an error).
    // False once stop() was asked or poll failed: the body returns then.
    [[nodiscard]] bool wait(int fd, short events) const;

private:
    int m_wakeFd = -1;
    std::thread m_thread;
};

} // namespace zelto
