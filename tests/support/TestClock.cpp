/*
 * Replaces the date and UUID sources while alive and clears them again on destruction.
 */
#include "TestClock.h"

namespace zelto::test {

ScopedClock::ScopedClock(Date start) : m_now(start)
{
    setCurrentDateSource([this] { return m_now; });
}

ScopedClock::~ScopedClock() { setCurrentDateSource({}); }

ScopedSequentialUuids::ScopedSequentialUuids()
{
    setUuidSource([this] { return nth(m_next++); });
}

ScopedSequentialUuids::~ScopedSequentialUuids() { setUuidSource({}); }

QUuid ScopedSequentialUuids::nth(quint64 n)
{
    // Puts the low 48 bits of n, big-endian, into the last six bytes, so 1 gives ...000000000001;
    // higher bits are dropped.
    return QUuid(0, 0, 0, 0, 0, uchar(n >> 40), uchar(n >> 32), uchar(n >> 24), uchar(n >> 16), uchar(n >> 8),
                 uchar(n));
}

} // namespace zelto::test
