#include "rip/DiscRipStrategy.h"

namespace zelto {

QCoro::Task<QUrl> DiscRipStrategy::ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                                            CDRipper::ProgressCallback onProgress) const
{
    // Named, not a temporary: g++ 12 destroys temporaries of a co_await
    // expression twice when the coroutine throws afterwards.
    auto ripping = ripAllTracks(std::move(bsdName), std::move(toc), std::move(destination), std::move(onProgress));
    const QList<QUrl> files = co_await ripping;
    if (trackIndex < 0 || trackIndex >= files.size())
        throw CDRipper::RipError(CDRipper::RipError::Kind::noAudioTracks);
    co_return files[trackIndex];
}

} // namespace zelto
