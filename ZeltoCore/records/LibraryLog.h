#pragma once

#include <QLoggingCategory>

namespace zelto {

// "zelto.library": the library core (stores, tracks, watcher, organizer).
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

} // namespace zelto
