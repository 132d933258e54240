#pragma once

#include <QString>

class QVariant;

#include <array>
#include <memory>
#include <optional>

namespace zelto {

class DiscRipStrategy;

// The rip strategies the user can choose; the raw values are what the
// "ripStrategy" setting stores.
enum class RipStrategyKind { iokit, aiff };

inline constexpr std::array<RipStrategyKind, 2> allRipStrategyKinds{RipStrategyKind::iokit, RipStrategyKind::aiff};

[[nodiscard]] QString toString(RipStrategyKind kind);
// Exact raw value only: "AIFF" or "" give none.
[[nodiscard]] std::optional<RipStrategyKind> ripStrategyKindFromString(const QString &raw);
[[nodiscard]] QString displayName(RipStrategyKind kind);
// A fresh strategy of the kind, on the real drive and mounts.
[[nodiscard]] std::shared_ptr<const DiscRipStrategy> makeStrategy(RipStrategyKind kind);

// The strategy a stored "ripStrategy" setting names: aiff only when it holds
// exactly "aiff", else iokit (also when missing).
[[nodiscard]] RipStrategyKind ripStrategyFromSetting(const QVariant &stored);

} // namespace zelto
