#include "sync/SyncLog.h"

namespace zelto {

Q_LOGGING_CATEGORY(lcSync, "zelto.sync")

} // namespace zelto
