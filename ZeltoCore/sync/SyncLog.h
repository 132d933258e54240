#pragma once

#include <QLoggingCategory>

namespace zelto {

// "zelto.sync": device sync (diff, engine, transcoder, podcast copy).
Q_DECLARE_LOGGING_CATEGORY(lcSync)

} // namespace zelto
