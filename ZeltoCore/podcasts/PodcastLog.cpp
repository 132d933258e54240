/*
 * Defines the logging category that PodcastLog.h declares, once for the whole program.
 */
#include "podcasts/PodcastLog.h"

namespace zelto {

Q_LOGGING_CATEGORY(lcPodcasts, "zelto.podcasts")

} // namespace zelto
