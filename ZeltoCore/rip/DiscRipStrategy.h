#pragma once

#include "metadata/DiscTOC.h"
#include "rip/CDRipper.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

namespace zelto {

// Reads a disc's audio and writes each track as <destination>/trackNN.flac.
// Implementations hold no per-call state, so one value may serve several
// tasks; callers keep it alive (a shared_ptr) while a call runs. Each track's
// blocking work runs on a one-thread pool of its own, and onProgress is called
// there, never on the calling thread.
class DiscRipStrategy
{
public:
    virtual ~DiscRipStrategy() = default;

    // Every track in order, one at a time; the first failure ends the call
    // with its error and the files written so far stay.
    virtual QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                                  CDRipper::ProgressCallback onProgress) const = 0;

    // One track. The default rips the whole disc and picks the track's file.
    virtual QCoro::Task<QUrl> ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                                       CDRipper::ProgressCallback onProgress) const;
};

} // namespace zelto
