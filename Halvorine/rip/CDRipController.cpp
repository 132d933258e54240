/*
 * Implements the rip screen controller's plain members: the services it reads the drive with,
 * publishing state into the two track models, the cover and pending-eject properties, reset and
 * eject, and the wrappers and converters that QML calls. Every whole-state change goes through
 * setState and publishState, which rebuild both row models and then emit the state, progress and
 * busy signals. Reset raises the lookup and artwork generations, so older lookups, fetches and
 * post-eject rechecks find a newer value and drop their results. The request methods start a
 * coroutine without awaiting it and return at once.
 */
#include "rip/CDRipController.h"

#include "library/Library.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/DiscEjector.h"
#include "rip/DiscEject.h"
#include "rip/DiscRipStrategy.h"

#include <QPointer>

namespace zelto {

namespace {

// Each stub becomes a map with number, title, artist and duration keys, the shape QML reads for a
// track.
QVariantMap stubVariant(const TrackMetadataStub &stub)
{
    return {
        {QStringLiteral("number"), stub.number},
        {QStringLiteral("title"), stub.title},
        {QStringLiteral("artist"), stub.artist},
        {QStringLiteral("duration"), stub.duration},
    };
}

QVariantMap releaseVariant(const ReleaseMetadata &release)
{
    QVariantList tracks;
    for (const TrackMetadataStub &stub : release.tracks)
        tracks.append(stubVariant(stub));
    // An empty optional becomes an invalid QVariant, which QML sees as undefined. A present
    // optional carries its value.
    const auto optional = [](const auto &value) { return value ? QVariant(*value) : QVariant(); };
    return {
        {QStringLiteral("mbid"), release.mbid},
        {QStringLiteral("title"), release.title},
        {QStringLiteral("artist"), release.artist},
        {QStringLiteral("year"), optional(release.year)},
        {QStringLiteral("disambiguation"), optional(release.disambiguation)},
        {QStringLiteral("status"), optional(release.status)},
        {QStringLiteral("tracks"), tracks},
    };
}

// A function-local static holds the override, and every controller built with the default
// constructor reads it.
std::optional<CDRipController::Services> &applicationServices()
{
    static std::optional<CDRipController::Services> services;
    return services;
}

CDRipController::Services driveServices()
{
    // An application-wide override, when one is set, wins over the drive.
    if (applicationServices())
        return *applicationServices();
    return {[](const QString &bsdName) {
                // Only a plain device name becomes a path below /dev.
                if (!DiscEjector::isValidDeviceName(bsdName))
                    throw MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed);
                return MusicBrainzDiscLookup::readTOC(bsdName);
            },
            &makeStrategy};
}

} // namespace

void CDRipController::setApplicationServices(std::optional<Services> services)
{
    // Only controllers constructed after this call are affected. Existing ones keep the services
    // they copied when they were built.
    applicationServices() = std::move(services);
}

CDRipController::CDRipController(QObject *parent) : CDRipController(driveServices(), parent) { }

CDRipController::CDRipController(Services services, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_readyTracks(new RipTrackListModel(this)),
      m_ripTracks(new RipTrackListModel(this))
{
    // Single-shot, so each scheduled flush of changed rows runs once. Precise, so the flush is not
    // delayed by coarse timer slack.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_flushTimer, &QTimer::timeout, this, &CDRipController::flushRows);
}

CDRipController::~CDRipController() = default;

void CDRipController::setState(RipState state, QString disc)
{
    m_state = std::move(state);
    m_stateDisc = std::move(disc);
    publishState();
}

void CDRipController::publishState()
{
    // A whole new state replaces every row, so pending per-row updates are dropped rather than
    // flushed onto rows they no longer describe.
    m_flushTimer.stop();
    m_changedRows.clear();
    // The ready model shows the selected edition only while the state is ready and the index is in
    // range. A negative index such as -1, or one past the end, empties the model.
    if (m_state.kind == RipState::Kind::ready && m_state.selectedIndex >= 0
        && m_state.selectedIndex < qsizetype(m_state.allReleases.size()))
        m_readyTracks->setRows(
            RipTrackListModel::readyRows(m_state.allReleases[size_t(m_state.selectedIndex)], m_state.existing));
    else
        m_readyTracks->setRows({});
    m_ripTracks->setRows(m_state.hasTracks() ? RipTrackListModel::ripRows(m_state.tracks, m_state.metadata)
                                             : std::vector<RipTrackListModel::Row>{});
    Q_EMIT stateChanged();
    Q_EMIT ripProgressChanged();
    // Busy depends on m_stateDisc, which setState may just have changed, so it is worked out again
    // after every publish.
    updateBusy();
}

void CDRipController::updateBusy()
{
    // The signal is emitted only when the flag differs from the last published value.
    if (discBeingRipped() != m_publishedBusy) {
        m_publishedBusy = discBeingRipped();
        Q_EMIT discBeingRippedChanged();
    }
}

void CDRipController::setArtworkData(std::optional<QByteArray> data)
{
    // Equal data, including both being absent, emits nothing, so artwork bindings are not
    // evaluated again.
    if (m_artworkData == data)
        return;
    m_artworkData = std::move(data);
    Q_EMIT artworkDataChanged();
}

void CDRipController::setPendingEjectBSDName(std::optional<QString> bsdName)
{
    if (m_pendingEjectBSDName == bsdName)
        return;
    m_pendingEjectBSDName = std::move(bsdName);
    Q_EMIT pendingEjectBSDNameChanged();
}

void CDRipController::clearCaches()
{
    m_cachedTOC.reset();
    m_cachedTOCDisc.clear();
    m_cachedRelease.reset();
    m_cachedReleaseDisc.clear();
    m_cachedArtwork.reset();
    m_cachedArtworkRelease.clear();
}

std::optional<DiscTOC> CDRipController::cachedTOCOf(const QString &bsdName) const
{
    // The cached TOC is returned only for the disc it was read from. Any other disc gets nullopt.
    if (!m_cachedTOC || m_cachedTOCDisc != bsdName)
        return std::nullopt;
    return m_cachedTOC;
}

void CDRipController::reset()
{
    m_lookupInFlight = false;
    // The disc name is passed back in, so the lookingUp state stays tied to the disc that was
    // shown.
    setState(RipState::lookingUp(), m_stateDisc);
    // Raising both generations makes any running cover fetch or lookup drop its result when it
    // returns.
    ++m_artworkFetchGeneration;
    ++m_lookupGeneration;
    setArtworkData(std::nullopt);
    clearCaches();
    setPendingEjectBSDName(std::nullopt);
}

void CDRipController::ejectAndReset(const QString &bsdName, Library *library)
{
    zelto::ejectDisc(bsdName);
    reset();
    // This is the generation left by the reset just above. Any later reset or fresh lookup changes
    // it, and the recheck then stops at its first check.
    const quint64 generation = m_lookupGeneration;
    // The library goes in a QPointer, so a library destroyed during the delay is seen as null. The
    // timer's context is this, so the lambda does not run once the controller is gone.
    QTimer::singleShot(m_ejectRecheckDelay, this, [this, bsdName, library = QPointer(library), generation] {
        recheckAfterEject(bsdName, library, generation);
    });
}

QCoro::Task<> CDRipController::recheckAfterEject(QString bsdName, Library *library, quint64 generation)
{
    // These guards are taken before the first suspension, because after the co_await only they can
    // tell whether the controller or the library still exists.
    QPointer self(this);
    QPointer libraryGuard(library);
    // The recheck stops if a reset or a newer lookup came in since, or if the state has left
    // lookingUp.
    if (generation != m_lookupGeneration || m_state.kind != RipState::Kind::lookingUp)
        co_return;
    QCoro::Task<std::optional<DiscTOC>> reading = readTOCOffThread(bsdName);
    const std::optional<DiscTOC> toc = co_await reading;
    // Still readable: the eject did not happen, so the screen must not wait
    // for a removal that never comes.
    if (!self || !libraryGuard || !toc || generation != m_lookupGeneration
        || m_state.kind != RipState::Kind::lookingUp)
        co_return;
    QCoro::Task<> lookup = startLookup(bsdName, libraryGuard);
    co_await lookup;
}

void CDRipController::requestLookUp(const QString &bsdName, Library *library)
{
    lookUp(bsdName, library);
}

void CDRipController::requestStartLookup(const QString &bsdName, Library *library)
{
    startLookup(bsdName, library);
}

void CDRipController::chooseRelease(int index, Library *library)
{
    selectRelease(index, library);
}

void CDRipController::requestRip(const QString &bsdName, Library *library, const QVariant &onlyIndices,
                                 bool replaceExisting)
{
    std::optional<std::vector<qint64>> indices;
    // A null or undefined value means every track. Any list, even an empty one, limits the rip to
    // its entries, so [2, 5] becomes {2, 5}.
    if (onlyIndices.isValid() && !onlyIndices.isNull()) {
        indices.emplace();
        for (const QVariant &index : onlyIndices.toList())
            indices->push_back(index.toLongLong());
    }
    startRip(bsdName, library, std::move(indices), replaceExisting);
}

void CDRipController::requestRetryFailedTracks(const QString &bsdName, Library *library)
{
    retryFailedTracks(bsdName, library);
}

QString CDRipController::lookupFailureMessage() const
{
    // The message is shown only in the lookupFailed state. Every other state gives an empty
    // string.
    return m_state.kind == RipState::Kind::lookupFailed ? m_state.message : QString();
}

QVariantList CDRipController::allReleasesVariant() const
{
    QVariantList releases;
    for (const ReleaseMetadata &release : m_state.allReleases)
        releases.append(releaseVariant(release));
    return releases;
}

int CDRipController::selectedIndexVariant() const
{
    // Outside the ready state there is no chosen edition, so QML gets -1.
    return m_state.kind == RipState::Kind::ready ? int(m_state.selectedIndex) : -1;
}

QVariantMap CDRipController::existingRipInfoVariant() const
{
    // The existing-track information has meaning only in the ready state. Otherwise QML gets an
    // empty map.
    if (m_state.kind != RipState::Kind::ready)
        return {};
    QVariantList present;
    for (const qint64 index : m_state.existing.presentIndices)
        present.append(index);
    QVariantList missing;
    for (const qint64 index : m_state.existing.missingIndices())
        missing.append(index);
    return {
        {QStringLiteral("presentIndices"), present},
        {QStringLiteral("totalTracks"), m_state.existing.totalTracks},
        {QStringLiteral("missingIndices"), missing},
    };
}

QVariantMap CDRipController::metadataVariant() const
{
    return m_state.hasTracks() ? releaseVariant(m_state.metadata) : QVariantMap();
}

QString CDRipController::editionLabel(const ReleaseMetadata &release)
{
    QString label = release.title;
    if (release.disambiguation)
        label += QStringLiteral(" (") + *release.disambiguation + QLatin1Char(')');
    QStringList details;
    if (release.year)
        details.append(QString::number(*release.year));
    if (release.status && *release.status != QLatin1String("Official"))
        details.append(*release.status);
    // For example, title "Blue", disambiguation "remaster", year 1999 and status "Promotion" give
    // "Blue (remaster)  ·  1999, Promotion". With an "Official" status and no year, the label is
    // just "Blue".
    if (!details.isEmpty())
        label += QStringLiteral("  \u00b7  ") + details.join(QStringLiteral(", "));
    return label;
}

QStringList CDRipController::editionLabels() const
{
    QStringList labels;
    if (m_state.kind != RipState::Kind::ready)
        return labels;
    for (const ReleaseMetadata &release : m_state.allReleases)
        labels.append(editionLabel(release));
    return labels;
}

QVariantMap CDRipController::shownRelease() const
{
    // The chosen edition wins while it is ready and in range. Otherwise the rip's own metadata is
    // used when the state has tracks, and an empty map when it has none.
    if (m_state.kind == RipState::Kind::ready && m_state.selectedIndex >= 0
        && m_state.selectedIndex < qsizetype(m_state.allReleases.size()))
        return releaseVariant(m_state.allReleases[size_t(m_state.selectedIndex)]);
    return m_state.hasTracks() ? releaseVariant(m_state.metadata) : QVariantMap();
}

QUrl CDRipController::artworkSource() const
{
    // Cover bytes that are present but empty count as no cover.
    if (!m_artworkData || m_artworkData->isEmpty())
        return {};
    // ArtworkFetcher::mimeType picks the type from the bytes and it heads a base64 data URL, so
    // the Image loads the cover with no file.
    return QUrl(QStringLiteral("data:") + ArtworkFetcher::mimeType(*m_artworkData) + QStringLiteral(";base64,")
                + QString::fromLatin1(m_artworkData->toBase64()));
}

QVariant CDRipController::ripProgressVariant() const
{
    const auto progress = ripProgress();
    return progress ? QVariant(*progress) : QVariant();
}

QVariant CDRipController::pendingEjectBSDNameVariant() const
{
    return m_pendingEjectBSDName ? QVariant(*m_pendingEjectBSDName) : QVariant();
}

void CDRipController::setPendingEjectBSDNameVariant(const QVariant &bsdName)
{
    // A null or undefined value from QML clears the pending eject. Any other value is taken as a
    // device name through toString.
    if (bsdName.isValid() && !bsdName.isNull())
        setPendingEjectBSDName(bsdName.toString());
    else
        setPendingEjectBSDName(std::nullopt);
}

} // namespace zelto
