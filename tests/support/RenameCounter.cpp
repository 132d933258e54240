#include "support/RenameCounter.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace zelto::test {

RenameCounter::RenameCounter(const QString &path)
    : m_name(QFileInfo(path).fileName())
{
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The kernel merges an event into an equal one still unread just before
    // it: with the rename's other half watched too, two renames onto one
    // name are never next to each other.
    if (m_fd >= 0
        && ::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                               IN_MOVED_FROM | IN_MOVED_TO) < 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

RenameCounter::~RenameCounter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int RenameCounter::count()
{
    if (m_fd < 0)
        return -1;
    // A rename's event is queued before the call returns: reading what is
    // there now sees every rename made so far.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && QFile::decodeName(event->name) == m_name)
                ++m_count;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_count;
}

} // namespace zelto::test
