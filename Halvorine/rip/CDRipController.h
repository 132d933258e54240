#pragma once

#include "rip/RipState.h"
#include "rip/RipTrackListModel.h"
#include "records/RecordList.h"
#include "metadata/ArtworkFetcher.h"
#include "metadata/DiscTOC.h"
#include "metadata/ReleaseMetadata.h"
#include "rip/CDImporter.h"
#include "rip/RipStrategyKind.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace zelto {

class DiscRipStrategy;
class Library;

// The model behind the CD rip screen: looks the shown disc up, picks the
// edition, marks what the library holds, fetches a cover, runs the rip and
// files the results into the library. One per main window, GUI thread.
class CDRipController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StateKind stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString lookupFailureMessage READ lookupFailureMessage NOTIFY stateChanged)
    Q_PROPERTY(QVariantList allReleases READ allReleasesVariant NOTIFY stateChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndexVariant NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap existingRipInfo READ existingRipInfoVariant NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap metadata READ metadataVariant NOTIFY stateChanged)
    Q_PROPERTY(QVariant ripProgress READ ripProgressVariant NOTIFY ripProgressChanged)
    Q_PROPERTY(QString stateDisc READ stateDisc NOTIFY stateChanged)
    Q_PROPERTY(bool discBeingRipped READ discBeingRipped NOTIFY discBeingRippedChanged)
    Q_PROPERTY(zelto::RipTrackListModel *readyTracks READ readyTracks CONSTANT)
    Q_PROPERTY(zelto::RipTrackListModel *ripTracks READ ripTracks CONSTANT)
    Q_PROPERTY(QByteArray artworkData READ artworkBytes NOTIFY artworkDataChanged)
    Q_PROPERTY(QUrl artworkSource READ artworkSource NOTIFY artworkDataChanged)
    // Why ripped tracks did not get the disc's cover in their files; empty
    // when they all did.
    Q_PROPERTY(QString coverNotSavedMessage READ coverNotSavedMessage NOTIFY coverNotSavedMessageChanged)
    Q_PROPERTY(QStringList editionLabels READ editionLabels NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap shownRelease READ shownRelease NOTIFY stateChanged)
    Q_PROPERTY(QVariant pendingEjectBSDName READ pendingEjectBSDNameVariant WRITE setPendingEjectBSDNameVariant
                   NOTIFY pendingEjectBSDNameChanged)

public:
    // Capitalised: QML reads only enumerators that start with a capital.
    enum class StateKind { LookingUp, LookupFailed, Ready, Ripping, Finished };
    Q_ENUM(StateKind)

    // The disc and the strategies the controller works with; tests point
    // them at a disc image.
    struct Services
    {
        // Blocking; runs on a pool thread. Throws when the disc cannot be read.
        std::function<DiscTOC(const QString &bsdName)> readTOC;
        std::function<std::shared_ptr<const DiscRipStrategy>(RipStrategyKind)> makeStrategy;
    };

    // The drive through libcdio and the real strategies, or the services set
    // for the whole application.
    explicit CDRipController(QObject *parent = nullptr);
    explicit CDRipController(Services services, QObject *parent = nullptr);
    ~CDRipController() override;

    // What controllers made without services use from now on (none: the
    // drive); the screenshot harness points them at a disc image.
    static void setApplicationServices(std::optional<Services> services);

    [[nodiscard]] const RipState &state() const { return m_state; }
    [[nodiscard]] const std::optional<QByteArray> &artworkData() const { return m_artworkData; }
    [[nodiscard]] const std::optional<QString> &pendingEjectBSDName() const { return m_pendingEjectBSDName; }
    // The main window clears it once it has ejected.
    void setPendingEjectBSDName(std::optional<QString> bsdName);
    // Share of the rip done while ripping, for the sidebar; absent otherwise.
    [[nodiscard]] std::optional<double> ripProgress() const;

    [[nodiscard]] const std::optional<QString> &trackedBSDName() const { return m_trackedBSDName; }
    [[nodiscard]] quint64 artworkFetchGeneration() const { return m_artworkFetchGeneration; }
    [[nodiscard]] const std::optional<DiscTOC> &cachedTOC() const { return m_cachedTOC; }
    [[nodiscard]] const std::optional<ReleaseMetadata> &cachedRelease() const { return m_cachedRelease; }
    [[nodiscard]] const std::optional<ArtworkFetcher::ArtworkResult> &cachedArtwork() const { return m_cachedArtwork; }
    [[nodiscard]] QString coverNotSavedMessage() const { return m_coverNotSavedMessage; }

    // The rip screen's task for a disc: keeps the state when this disc was
    // looked up last and is still in the drive, else looks it up afresh.
    QCoro::Task<> lookUp(QString bsdName, Library *library);
    // A fresh lookup ("Try Again"). A lookup overtaken by a newer one, or
    // by a reset, is dropped when it returns.
    QCoro::Task<> startLookup(QString bsdName, Library *library);
    // Another edition; keeps the existing-track information, fetches its cover.
    void selectRelease(qsizetype index, Library *library);

    // The release a library track carries, else one of a release group a
    // library track carries, else the first "Official" one, else 0.
    [[nodiscard]] static qsizetype preferredReleaseIndex(const std::vector<ReleaseMetadata> &releases,
                                                         const Library &library);
    [[nodiscard]] static ExistingRipInfo existingRipInfo(const ReleaseMetadata &release, qint64 trackCount,
                                                         const Library &library);
    // The first library track each listed track of the release matches, for
    // the first trackCount listed tracks; one pass over the library.
    [[nodiscard]] static std::vector<std::optional<Track>>
    heldTracks(const RecordList<Track> &libraryTracks, const ReleaseMetadata &release, qint64 trackCount);
    // Starts the cover fetch for a release; only the newest fetch may set the cover.
    void fetchArtwork(ReleaseMetadata release, Library *library);
    // The embedded cover of one of the first 8 library tracks of the release or album.
    [[nodiscard]] static QCoro::Task<std::optional<ArtworkFetcher::ArtworkResult>>
    libraryArtwork(ReleaseMetadata release, Library *library);
    // Gives the cached cover to done tracks that have none.
    QCoro::Task<> applyArtworkToRippedTracks(Library *library);

    // "Start Ripping" (no indices, no replace), "Re-rip & Replace All" (no
    // indices, replace), "Rip Missing Tracks" (the missing indices). Only
    // from ready, for the disc that was looked up, and not while that disc
    // is being ripped already. Returns when the rip has been filed.
    QCoro::Task<> startRip(QString bsdName, Library *library, std::optional<std::vector<qint64>> onlyIndices,
                           bool replaceExisting);
    // Rips the failed tracks of the finished rip of this disc again; never ejects.
    QCoro::Task<> retryFailedTracks(QString bsdName, Library *library);
    Q_INVOKABLE void reset();
    // The screen's "Eject": ejects, resets, and looks the disc up again when
    // it is still readable a little later (the eject failed).
    Q_INVOKABLE void ejectAndReset(const QString &bsdName, zelto::Library *library);
    void setEjectRecheckDelay(std::chrono::milliseconds delay) { m_ejectRecheckDelay = delay; }

    // The disc the published state belongs to ("" before any lookup).
    [[nodiscard]] const QString &stateDisc() const { return m_stateDisc; }
    // The disc the state belongs to is being read by a rip: nothing may start
    // on it until that rip ends.
    [[nodiscard]] bool discBeingRipped() const { return m_activeRips.contains(m_stateDisc); }
    [[nodiscard]] RipTrackListModel *readyTracks() const { return m_readyTracks; }
    [[nodiscard]] RipTrackListModel *ripTracks() const { return m_ripTracks; }

    // For the screens: start the operation and return at once.
    Q_INVOKABLE void requestLookUp(const QString &bsdName, zelto::Library *library);
    Q_INVOKABLE void requestStartLookup(const QString &bsdName, zelto::Library *library);
    Q_INVOKABLE void chooseRelease(int index, zelto::Library *library);
    // onlyIndices: null for every track, else a list of indices.
    Q_INVOKABLE void requestRip(const QString &bsdName, zelto::Library *library, const QVariant &onlyIndices,
                                bool replaceExisting);
    Q_INVOKABLE void requestRetryFailedTracks(const QString &bsdName, zelto::Library *library);

    // "title (disambiguation)  ·  year, status"; an "Official" status is left out.
    [[nodiscard]] static QString editionLabel(const ReleaseMetadata &release);

    // The lookup failure texts.
    [[nodiscard]] static QString lookupFailureText(const std::exception_ptr &error);

    [[nodiscard]] StateKind stateKind() const { return StateKind(m_state.kind); }
    [[nodiscard]] QString lookupFailureMessage() const;
    [[nodiscard]] QVariantList allReleasesVariant() const;
    [[nodiscard]] int selectedIndexVariant() const;
    [[nodiscard]] QVariantMap existingRipInfoVariant() const;
    [[nodiscard]] QVariantMap metadataVariant() const;
    [[nodiscard]] QVariant ripProgressVariant() const;
    [[nodiscard]] QByteArray artworkBytes() const { return m_artworkData.value_or(QByteArray()); }
    // The cover as a data URL for an Image; empty without one.
    [[nodiscard]] QUrl artworkSource() const;
    [[nodiscard]] QStringList editionLabels() const;
    // The release the header names: the chosen edition, or the rip's.
    [[nodiscard]] QVariantMap shownRelease() const;
    [[nodiscard]] QVariant pendingEjectBSDNameVariant() const;
    void setPendingEjectBSDNameVariant(const QVariant &bsdName);

Q_SIGNALS:
    void stateChanged();
    void artworkDataChanged();
    void coverNotSavedMessageChanged();
    void pendingEjectBSDNameChanged();
    void ripProgressChanged();
    void discBeingRippedChanged();

private:
    // A rip running now, whatever the screen shows: its rows go on
    // changing and come back when its disc is shown again.
    struct LiveRip
    {
        quint64 rip = 0;
        DiscTOC toc;
        ReleaseMetadata release;
        ReleaseMetadata metadata;
        std::optional<ArtworkFetcher::ArtworkResult> artwork;
        std::vector<TrackRipState> entries;
    };
    struct ProgressMailbox;

    void setState(RipState state, QString disc);
    // The models, the progress and the busy flag after m_state changed whole.
    void publishState();
    void updateBusy();
    void markRowChanged(qsizetype index);
    void flushRows();
    QCoro::Task<> recheckAfterEject(QString bsdName, Library *library, quint64 generation);
    QCoro::Task<std::vector<std::optional<Track>>> heldTracksOffThread(ReleaseMetadata release, qint64 trackCount,
                                                                        Library *library) const;
    void applyProgress(quint64 rip, const QString &bsdName, qint64 trackIndex, double fraction);
    void applyResult(quint64 rip, const QString &bsdName, const CDImporter::TrackImportResult &result);
    void setArtworkData(std::optional<QByteArray> data);
    void clearCaches();
    [[nodiscard]] std::optional<DiscTOC> cachedTOCOf(const QString &bsdName) const;
    QCoro::Task<> runArtworkFetch(ReleaseMetadata release, Library *library, quint64 token);
    QCoro::Task<std::optional<DiscTOC>> readTOCOffThread(QString bsdName) const;
    // Runs the importer and files its results; the state changes only
    // while it still shows this rip.
    QCoro::Task<> runRip(QString bsdName, Library *library, DiscTOC toc, ReleaseMetadata release,
                         std::optional<ArtworkFetcher::ArtworkResult> artwork,
                         std::optional<std::vector<qint64>> indices, bool overwrite,
                         std::vector<TrackRipState> startEntries, bool ejectWhenDone);
    [[nodiscard]] CDImporter::ProgressCallback progressHandler(quint64 rip, QString bsdName);
    [[nodiscard]] CDImporter::TrackCompleteCallback resultHandler(quint64 rip, QString bsdName);

    Services m_services;

    RipState m_state;
    std::optional<QByteArray> m_artworkData;
    std::optional<QString> m_pendingEjectBSDName;
    std::optional<QString> m_trackedBSDName;
    quint64 m_artworkFetchGeneration = 0;
    std::optional<DiscTOC> m_cachedTOC;
    std::optional<ReleaseMetadata> m_cachedRelease;
    std::optional<ArtworkFetcher::ArtworkResult> m_cachedArtwork;

    // Which disc the cached TOC and release, and a finished state, belong
    // to, so no rip reads one disc with another's table or tags it with
    // another's release.
    QString m_cachedTOCDisc;
    QString m_cachedReleaseDisc;
    QString m_finishedDisc;
    // The release the cached cover was fetched for: a rip of another disc
    // that ends later must not embed it.
    QString m_cachedArtworkRelease;
    QString m_coverNotSavedMessage;
    // Raised by every fresh lookup and by reset; a lookup that returns
    // under an older value is dropped.
    quint64 m_lookupGeneration = 0;
    // A lookup of the newest generation is running.
    bool m_lookupInFlight = false;
    // Raised by every rip; progress and results apply only to the state of
    // their own rip.
    quint64 m_ripGeneration = 0;
    quint64 m_stateRip = 0;
    // Discs being read now: a second reader on one drive is refused.
    QHash<QString, LiveRip> m_activeRips;
    QString m_stateDisc;
    bool m_publishedBusy = false;

    RipTrackListModel *m_readyTracks;
    RipTrackListModel *m_ripTracks;
    // Progress arrives per sector; rows reach the screen at most 30 times a second.
    QTimer m_flushTimer;
    QElapsedTimer m_sinceFlush;
    std::set<qsizetype> m_changedRows;
    std::chrono::milliseconds m_ejectRecheckDelay{8000};
};

} // namespace zelto
