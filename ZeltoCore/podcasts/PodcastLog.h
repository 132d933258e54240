#pragma once

#include <QLoggingCategory>

namespace zelto {

// "zelto.podcasts": feeds, the directory search and episode downloads.
Q_DECLARE_LOGGING_CATEGORY(lcPodcasts)

} // namespace zelto
