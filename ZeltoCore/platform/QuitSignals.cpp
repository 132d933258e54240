/*
 * Turns SIGTERM, SIGHUP and SIGINT into a Qt event. The handler writes one byte to a process-wide
 * non-blocking pipe, and a socket notifier on the pipe's read end wakes the event loop. drain()
 * then empties the pipe, records the arrival, emits quitRequested and quits the application.
 */
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zelto {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};
int g_pipe[2] = {-1, -1};
std::atomic<bool> g_received{false};

// Only what is safe in a signal handler: one write to the pipe.
void onSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    // The pipe is made once per process. If pipe2 fails, no notifier is made and no handler is
    // installed, so the destructor leaves the signals alone.
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
}

bool QuitSignals::received()
{
    return g_received.load();
}

void QuitSignals::drain()
{
    char bytes[16];
    // Reads until the non-blocking pipe is empty, so signals that piled up give one quit.
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    g_received = true;
    Q_EMIT quitRequested();
    QCoreApplication::quit();
}

} // namespace zelto
