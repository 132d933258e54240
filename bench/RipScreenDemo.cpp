/*
 * Puts the rip screen into one state for screenshots. The constructor writes a 12-track CUE/BIN
 * image, points the MusicBrainz, cover-art and iTunes base URLs at a loopback server with canned
 * replies, and installs rip services that read that image whatever drive is named. Their strategy
 * wraps the real IOKitRipStrategy in DemoStrategy, which can fail or stall one track chosen by
 * index. show() then polls for a window whose WindowState has a library, seeds held tracks in
 * "ready" mode, starts one rip once the controller reaches Ready in "ripping" and "finished"
 * modes, and selects the disc in the sidebar.
 */
#include "RipScreenDemo.h"

#include "shell/AppCoordinator.h"
#include "rip/CDRipController.h"
#include "shell/WindowState.h"
#include "shell/ZeltoApp.h"
#include "library/Library.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/SectorSource.h"
#include "rip/CDRipper.h"
#include "rip/DiscRipStrategy.h"
#include "rip/IOKitRipStrategy.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotimer.h>

namespace zelto::bench {

namespace {

const QStringList kTitles{"Morning Light",  "Paper Boats",   "The Long Road Home", "Quiet Harbour",
                          "Static & Stars", "Lanterns",      "Undertow",           "Northbound",
                          "Glass Orchard",  "Low Tide Waltz", "Ember",             "Farewell, Summer"};

// Rips through the real strategy, but fails one track and holds another
// half read for as long as the process lives.
class DemoStrategy : public DiscRipStrategy
{
public:
    // An index of -1 matches no track, since track indices start at 0, so that behaviour is off.
    DemoStrategy(std::shared_ptr<const DiscRipStrategy> inner, qint64 failIndex, qint64 holdIndex)
        : m_inner(std::move(inner)), m_failIndex(failIndex), m_holdIndex(holdIndex)
    {
    }

    QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                          CDRipper::ProgressCallback onProgress) const override
    {
        // Whole-disc rips pass straight through; the fail and hold behaviour applies only to
        // ripTrack.
        co_return co_await m_inner->ripAllTracks(bsdName, toc, destination, onProgress);
    }

    QCoro::Task<QUrl> ripTrack(QString bsdName, DiscTOC toc, qint64 trackIndex, QUrl destination,
                               CDRipper::ProgressCallback onProgress) const override
    {
        if (trackIndex == m_failIndex)
            throw CDRipper::RipError::readFailed(5, toc.trackOffsets[size_t(trackIndex)] + 1734);
        if (trackIndex == m_holdIndex) {
            // Reports this track (1-based) of trackCount as 45% done, then sleeps in one-second
            // steps for ever, so the screen stays mid-rip.
            onProgress({trackIndex + 1, toc.trackCount, 0.45});
            for (;;)
                co_await QCoro::sleepFor(std::chrono::seconds(1));
        }
        // Every other track rips through the real strategy.
        QCoro::Task<QUrl> inner = m_inner->ripTrack(bsdName, toc, trackIndex, destination, onProgress);
        co_return co_await inner;
    }

private:
    std::shared_ptr<const DiscRipStrategy> m_inner;
    qint64 m_failIndex;
    qint64 m_holdIndex;
};

// A 300×300 blue-to-orange gradient with a white ring, served below as the official edition's
// front cover.
QByteArray coverPNG()
{
    QImage image(300, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 300, 300);
    gradient.setColorAt(0, QColor(0x1d, 0x4e, 0x89));
    gradient.setColorAt(1, QColor(0xf2, 0x8c, 0x38));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(QColor(255, 255, 255, 200), 6));
    painter.drawEllipse(QPoint(150, 150), 90, 90);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A reply shaped like a MusicBrainz disc-ID lookup: two releases with the same twelve recordings,
// each listing discID under media.discs.
QByteArray discReply(const QString &discID)
{
    const auto release = [&](const QString &id, const QString &status, const QString &date,
                             const QString &disambiguation) {
        QJsonArray tracks;
        for (qsizetype i = 0; i < kTitles.size(); ++i) {
            tracks.append(QJsonObject{
                {"number", QString::number(i + 1)},
                {"recording", QJsonObject{{"id", id + "-rec" + QString::number(i)},
                                          {"title", kTitles[i]},
                                          {"length", 150000 + 13337 * int(i % 7) + 911 * int(i)}}}});
        }
        QJsonObject object{
            {"id", id},
            {"title", "Harbour Lights"},
            {"date", date},
            {"status", status},
            {"artist-credit", QJsonArray{QJsonObject{{"name", "The Lanterns"}, {"artist", QJsonObject{{"name", "The Lanterns"}}}}}},
            {"media", QJsonArray{QJsonObject{{"position", 1}, {"discs", QJsonArray{QJsonObject{{"id", discID}}}}, {"tracks", tracks}}}}};
        // Only the second edition, the deluxe promotion, carries a disambiguation.
        if (!disambiguation.isEmpty())
            object.insert("disambiguation", disambiguation);
        return object;
    };
    const QJsonArray releases{release("demo-official", "Official", "2014-03-10", ""),
                              release("demo-deluxe", "Promotion", "2016-09-02", "deluxe edition")};
    return QJsonDocument(QJsonObject{{"releases", releases}}).toJson(QJsonDocument::Compact);
}

} // namespace

RipScreenDemo::RipScreenDemo(QString mode) : m_mode(std::move(mode))
{
    test::CueBinWriter writer;
    for (int i = 0; i < kTitles.size(); ++i)
        writer.addTrack(test::CueBinWriter::patternAudio(40 + 3 * i, i + 1));
    m_image = writer.write(m_dir.path(), QStringLiteral("demo"));
    // The TOC is read back from the written cue, so the discID in the server path below is the one
    // a lookup of this image asks for.
    m_toc = MusicBrainzDiscLookup::readTOCFromImage(m_image.cuePath);

    const QByteArray base = m_server.baseUrl().toString().toUtf8();
    // All three base variables point at the same loopback server, with cover art and iTunes under
    // their own path prefixes.
    qputenv("ZELTO_MUSICBRAINZ_BASE", base);
    qputenv("ZELTO_COVERART_BASE", base + "/caa");
    qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
    const QString discPath = QStringLiteral("/ws/2/discid/") + m_toc.discID;
    // In "lookup" mode the disc reply is stalled, so the screen stays in its lookup state; every
    // other mode gets the two editions.
    if (m_mode == QLatin1String("lookup"))
        m_server.setReply(discPath, test::LoopbackHttpServer::Reply::stalled());
    else
        m_server.setReply(discPath, test::LoopbackHttpServer::Reply::json(discReply(m_toc.discID)));
    m_server.setReply(QStringLiteral("/caa/release/demo-official/front"),
                      test::LoopbackHttpServer::Reply::bytes(coverPNG(), "image/png"));

    const QString cue = m_image.cuePath;
    const auto resolve = [cue](const QString &) { return cue; };
    // In "finished" mode the fourth track fails; in "ripping" mode the fifth is held. Otherwise
    // both are -1.
    const qint64 failIndex = m_mode == QLatin1String("finished") ? 3 : -1;
    const qint64 holdIndex = m_mode == QLatin1String("ripping") ? 4 : -1;
    // The first service reads the TOC from the image for any drive name. The second builds a fresh
    // wrapped strategy for each request, whatever kind is asked for.
    CDRipController::setApplicationServices(CDRipController::Services{
        [resolve](const QString &name) { return MusicBrainzDiscLookup::readTOCFromImage(resolve(name)); },
        [resolve, failIndex, holdIndex](RipStrategyKind) -> std::shared_ptr<const DiscRipStrategy> {
            auto source = std::make_shared<CdioSectorSource>(resolve);
            auto inner = std::make_shared<IOKitRipStrategy>(source, [](double) {});
            return std::make_shared<DemoStrategy>(inner, failIndex, holdIndex);
        }});
}

void RipScreenDemo::show(const QString &bsdName)
{
    // The window's content is made a moment after the engine loads.
    auto *timer = new QTimer(this);
    // Polls every 100 ms until some top-level window has a WindowState that already holds a
    // library.
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this, timer, bsdName] {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *state = window->findChild<WindowState *>();
            if (!state || !state->library())
                continue;
            // Stopped before acting, so the set-up below runs once.
            timer->stop();
            if (m_mode == QLatin1String("ready")) {
                // Three tracks of the official edition are in the library already.
                QList<Track> held;
                // Titles 0, 1 and 4, "Morning Light", "Paper Boats" and "Static & Stars", with the
                // official edition's artist and album, so the screen shows them as already held.
                for (const int index : {0, 1, 4}) {
                    Track track;
                    track.id = QUuid::createUuid();
                    track.url = QUrl::fromLocalFile(m_dir.filePath(kTitles[index] + ".flac"));
                    track.title = kTitles[index];
                    track.artist = QStringLiteral("The Lanterns");
                    track.album = QStringLiteral("Harbour Lights");
                    held.append(track);
                }
                state->library()->addTracks(held);
            }
            CDRipController *controller = state->ripController();
            connect(controller, &CDRipController::stateChanged, this,
                    [this, controller, state, bsdName] {
                        // stateChanged can fire many times; m_started limits the demo to one rip
                        // request, made only from Ready.
                        if (m_started || controller->stateKind() != CDRipController::StateKind::Ready)
                            return;
                        if (m_mode == QLatin1String("ripping") || m_mode == QLatin1String("finished")) {
                            m_started = true;
                            controller->requestRip(bsdName, state->library(), QVariant(), false);
                        }
                    });
            // The handler is connected before the selection, so no state change that the selection
            // causes is missed.
            state->select(WindowState::Sidebar::CdRip, bsdName);
            return;
        }
    });
    timer->start();
}

} // namespace zelto::bench
