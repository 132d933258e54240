#pragma once

#include "Clock.h"

#include <QUuid>

namespace zelto::test {

// Fixes currentDate() for the life of the object; advance() moves it on.
class ScopedClock
{
public:
    explicit ScopedClock(Date start = 700000000.0);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

    void set(Date now) { m_now = now; }
    void advance(double seconds) { m_now += seconds; }
    [[nodiscard]] Date now() const { return m_now; }

private:
    Date m_now;
};

// Makes newUuid() return 00000000-0000-0000-0000-000000000001, ...2, ... in turn.
class ScopedSequentialUuids
{
public:
    ScopedSequentialUuids();
    ~ScopedSequentialUuids();
    ScopedSequentialUuids(const ScopedSequentialUuids &) = delete;
    ScopedSequentialUuids &operator=(const ScopedSequentialUuids &) = delete;

    [[nodiscard]] static QUuid nth(quint64 n);

private:
    quint64 m_next = 1;
};

} // namespace zelto::test
