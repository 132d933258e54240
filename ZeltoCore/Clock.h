#pragma once

#include "records/Date.h"

#include <QUuid>

#include <functional>

namespace zelto {

// The current time and new identifiers come through here so tests can fix
// them. The sources are set once by a test before the code under test runs.
[[nodiscard]] Date currentDate();
[[nodiscard]] QUuid newUuid();

void setCurrentDateSource(std::function<Date()> source);  // empty: the real clock
void setUuidSource(std::function<QUuid()> source);        // empty: random UUIDs

} // namespace zelto
