/*
 * Maps each rip strategy kind to the raw string the "ripStrategy" setting stores, to a display
 * name, and to a new strategy object.
 */
#include "rip/RipStrategyKind.h"

#include "rip/AIFFRipStrategy.h"
#include "rip/IOKitRipStrategy.h"

#include <QVariant>

namespace zelto {

QString toString(RipStrategyKind kind)
{
    switch (kind) {
    case RipStrategyKind::iokit:
        return QStringLiteral("iokit");
    case RipStrategyKind::aiff:
        return QStringLiteral("aiff");
    }
    // Reached only for a value outside the enum's two members.
    return {};
}

std::optional<RipStrategyKind> ripStrategyKindFromString(const QString &raw)
{
    // Matching goes through toString, so names and parsing cannot drift apart, and the comparison
    // is case-sensitive.
    for (const auto kind : allRipStrategyKinds)
        if (toString(kind) == raw)
            return kind;
    return std::nullopt;
}

QString displayName(RipStrategyKind kind)
{
    switch (kind) {
    case RipStrategyKind::iokit:
        return QStringLiteral("Direct (raw sectors)");
    case RipStrategyKind::aiff:
        return QStringLiteral("CDDA Filesystem (AIFF)");
    }
    return {};
}

std::shared_ptr<const DiscRipStrategy> makeStrategy(RipStrategyKind kind)
{
    switch (kind) {
    case RipStrategyKind::aiff:
        return std::make_shared<AIFFRipStrategy>();
    case RipStrategyKind::iokit:
        break;
    }
    // Both iokit and any value outside the enum get the raw-sector strategy.
    return std::make_shared<IOKitRipStrategy>();
}

RipStrategyKind ripStrategyFromSetting(const QVariant &stored)
{
    // A missing or invalid QVariant converts to an empty string and so falls to iokit.
    return stored.toString() == QLatin1String("aiff") ? RipStrategyKind::aiff : RipStrategyKind::iokit;
}

} // namespace zelto
