#pragma once

#include <QDateTime>

namespace zelto {

// Seconds since 2001-01-01 00:00:00 UTC, kept as the stored double so a
// store round trip is exact. Convert to QDateTime only for display.
using Date = double;

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
inline constexpr double kReferenceDateOffset = 978307200.0;

[[nodiscard]] inline Date dateFromDateTime(const QDateTime &dt)
{
    return static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

[[nodiscard]] inline QDateTime dateTimeFromDate(Date d)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((d + kReferenceDateOffset) * 1000.0), Qt::UTC);
}

} // namespace zelto
