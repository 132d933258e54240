#include "LibraryLog.h"

namespace zelto {

Q_LOGGING_CATEGORY(lcLibrary, "zelto.library")

} // namespace zelto
