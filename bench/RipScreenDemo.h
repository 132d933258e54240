#pragma once

#include "metadata/DiscTOC.h"
#include "support/CueBinWriter.h"
#include "support/LoopbackHttpServer.h"

#include <QObject>
#include <QTemporaryDir>

namespace zelto::bench {

// The rip screen in one of its states for the screenshots: a disc image
// for every drive, a loopback MusicBrainz with two editions and a cover, a
// strategy that holds or fails a track. Made before the application, so
// every window's controller uses it.
//   mode: "lookup" (the reply never comes), "ready", "ripping", "finished"
class RipScreenDemo : public QObject
{
public:
    explicit RipScreenDemo(QString mode);

    // Shows the disc's rip screen in the first main window and drives it.
    void show(const QString &bsdName);

private:
    void drive(const QString &bsdName);

    QString m_mode;
    test::LoopbackHttpServer m_server;
    QTemporaryDir m_dir;
    test::CueBinWriter::Image m_image;
    DiscTOC m_toc;
    bool m_started = false;
};

} // namespace zelto::bench
