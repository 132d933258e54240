/*
 * Runs one thread whose body blocks in wait() on a descriptor. stop() writes to a non-blocking
 * eventfd, which wait() sees and answers with false, then joins the thread. The body must return
 * once wait() gives false, or the join never ends.
 */
#include "platform/PollThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zelto {

PollThread::PollThread() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { }

PollThread::~PollThread()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PollThread::start(std::function<void()> body)
{
    m_thread = std::thread(std::move(body));
}

void PollThread::stop()
{
    if (!m_thread.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
}

bool PollThread::wait(int fd, short events) const
{
    pollfd fds[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // The wake-up is checked first, so stop wins even when fd is also ready.
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

} // namespace zelto
