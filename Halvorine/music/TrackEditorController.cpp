/*
 * Keeps the state of one track's detail view for QML: a saved snapshot that the reading-view
 * getters format, editable text fields and a custom-tag model seeded from that snapshot, and a
 * pending cover picture. Binding, either directly or through the first window state given, sets
 * the track and snapshot; each field setter emits editsChanged, and hasChanges compares the fields
 * with the snapshot after NFC normalization. A chosen or pasted picture is read and converted on
 * the user-initiated pool, and a generation counter drops results overtaken by a newer choice or a
 * cancel. save refuses bad input before writing, awaits one library update of fields and cover,
 * then takes the library's stored record as the new snapshot. After each await it first checks
 * that the controller still exists.
 */
#include "music/TrackEditorController.h"

#include "Concurrency.h"
#include "Error.h"
#include "TextOrder.h"
#include "library/Library.h"
#include "metadata/ArtworkFetcher.h"
#include "shell/ArtworkImageProvider.h"
#include "shell/WindowState.h"
#include "tags/ArtworkCache.h"
#include "tags/CoverPicture.h"
#include "tags/TagReader.h"
#include "tags/TagWriter.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace zelto {

namespace {

// A middle dot with a space on each side, joining the parts of the reading-view lines, as in "Blue
// · 1971".
const QString separator = QStringLiteral(" \u00B7 ");

// A chosen file larger than this is no cover anyone means to embed.
constexpr qint64 largestPictureFile = 64 * 1024 * 1024;

// NFC makes a precomposed "é" and an "e" followed by a combining accent compare equal, so retyping
// the same text in another form is not a change.
QString canonical(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

// Keys and values are both normalized; two keys that differ only in normalization end up as one
// entry, and the one iterated last wins.
QMap<QString, QString> canonical(const QMap<QString, QString> &map)
{
    QMap<QString, QString> result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(canonical(it.key()), canonical(it.value()));
    return result;
}

// Rethrowing is the only way to inspect an exception_ptr; a known Error gives its own message, and
// any other exception gives a generic sentence.
QString messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &known) {
        return known.message();
    } catch (...) {
        return QStringLiteral("The track couldn’t be saved.");
    }
}

// A chosen picture file as it would go into the track's file.
struct PictureFile
{
    // The problems are found before decoding; only with none does the embedding's outcome say what
    // became of the picture.
    enum class Problem { none, unreadable, tooLarge } problem = Problem::none;
    CoverPicture::Embedding embedding;
};

// The url is captured by value so the job owns it while it runs on a pool thread.
std::function<bool()> albumArtistJob(QUrl url)
{
    return [url = std::move(url)] { return TagReader::holdsAlbumArtist(url); };
}

std::function<PictureFile()> pictureFileJob(QString path)
{
    // The limit is 64 × 1024 × 1024 = 67,108,864 bytes. The size check refuses a large file
    // without reading it, and reading one byte past the limit also catches a file that grew after
    // that check: 67,108,865 bytes back means tooLarge.
    return [path = std::move(path)]() -> PictureFile {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {PictureFile::Problem::unreadable, {}};
        if (file.size() > largestPictureFile)
            return {PictureFile::Problem::tooLarge, {}};
        const QByteArray bytes = file.read(largestPictureFile + 1);
        // A read error counts as unreadable even when some bytes came back.
        if (file.error() != QFileDevice::NoError)
            return {PictureFile::Problem::unreadable, {}};
        if (bytes.size() > largestPictureFile)
            return {PictureFile::Problem::tooLarge, {}};
        return {PictureFile::Problem::none, CoverPicture::forFiles(bytes)};
    };
}

// What the editor says about a chosen or pasted picture; empty when it went
// in as it was. `subject` names it at the start of a sentence.
QString pictureNotice(const PictureFile &taken, const QString &subject)
{
    // Problems reading the file come first; only a file that was read within the limit has its
    // conversion outcome reported.
    switch (taken.problem) {
    case PictureFile::Problem::unreadable:
        return QStringLiteral("%1 couldn’t be opened. Check that the file is there and that you may read it.")
            .arg(subject);
    case PictureFile::Problem::tooLarge:
        return QStringLiteral("%1 is larger than 64 MB, too large for a cover.").arg(subject);
    case PictureFile::Problem::none:
        break;
    }
    switch (taken.embedding.outcome) {
    case CoverPicture::Outcome::kept:
        return {};
    case CoverPicture::Outcome::converted:
        // Conversion yields PNG only for a picture with transparency, so the MIME type of the
        // result picks the sentence.
        if (taken.embedding.picture && taken.embedding.picture->mimeType == QStringLiteral("image/png"))
            return QStringLiteral("The cover was converted to PNG, which keeps its transparency, so other players "
                                  "can show it.");
        return QStringLiteral("The cover was converted to JPEG so other players can show it.");
    case CoverPicture::Outcome::scaledDown:
        return QStringLiteral("The cover was too large for the file, so it was made smaller and saved as JPEG.");
    case CoverPicture::Outcome::notAnImage:
        return QStringLiteral("%1 can’t be used as a cover: it isn’t a picture that can be read.").arg(subject);
    case CoverPicture::Outcome::tooLarge:
        return QStringLiteral("%1 can’t be used as a cover: it is too large even when made smaller.").arg(subject);
    }
    // Reached only by an enum value outside both switches.
    return {};
}

// A pasted picture as it goes into the file: its own bytes by the rule for
// any picture file; an image with no bytes of its own by the same rule.
std::function<PictureFile()> pastedPictureJob(TrackEditorController::PastedPicture pasted)
{
    // Encoded bytes win over the image and get the same 64 MB limit as a file; only with no bytes
    // is the image itself converted, with no size check here.
    return [pasted = std::move(pasted)]() -> PictureFile {
        if (pasted.encoded.size() > largestPictureFile)
            return {PictureFile::Problem::tooLarge, {}};
        if (!pasted.encoded.isEmpty())
            return {PictureFile::Problem::none, CoverPicture::forFiles(pasted.encoded)};
        return {PictureFile::Problem::none, CoverPicture::forImage(pasted.image)};
    };
}

} // namespace

TrackEditorController::TrackEditorController(QObject *parent)
    : QObject(parent)
{
    // Row edits and key conflicts in the tag model feed hasChanges and canSave, so they re-signal
    // editsChanged.
    connect(&m_customTags, &TrackEditorTagModel::rowsEdited, this, &TrackEditorController::editsChanged);
    connect(&m_customTags, &TrackEditorTagModel::conflictsChanged, this, &TrackEditorController::editsChanged);
}

TrackEditorController::TrackEditorController(Library *library, const Track &track, QObject *parent)
    : TrackEditorController(parent)
{
    bind(library, track);
}

// Emitting trackChanged even with no selected track also notifies windowState, whose NOTIFY signal
// it is.
void TrackEditorController::setWindowState(WindowState *windowState)
{
    // The first window and its selected track stay: a view is never re-aimed.
    if (m_windowState || m_track || !windowState)
        return;
    m_windowState = windowState;
    if (windowState->selectedTrack())
        bind(windowState->library(), *windowState->selectedTrack());
    else
        Q_EMIT trackChanged();
}

// The track and the snapshot start as the same record; the edit picture starts as the file's own
// bytes, which may be absent.
void TrackEditorController::bind(Library *library, const Track &track)
{
    m_library = library;
    m_track = track;
    m_savedSnapshot = track;
    m_editArtworkData = track.artworkData;
    m_editArtworkSource = pictureSource(m_editArtworkData);
    seedEdits();
    if (library) {
        // The connections use this as their context, so they end when the controller is destroyed;
        // only a change to this track's id, or to all artwork, bumps the revision.
        connect(&library->artworkCache(), &ArtworkCache::artworkChanged, this, [this](const QUuid &trackID) {
            if (m_track && trackID == m_track->id)
                bumpViewArtwork();
        });
        connect(&library->artworkCache(), &ArtworkCache::allArtworkChanged, this, [this] {
            if (m_track)
                bumpViewArtwork();
        });
    }
    Q_EMIT trackChanged();
    Q_EMIT snapshotChanged();
    Q_EMIT viewArtworkChanged();
    Q_EMIT editArtworkChanged();
}

Library *TrackEditorController::library() const
{
    return m_library.data();
}

QString TrackEditorController::trackID() const
{
    // The id without braces and upper-cased; empty when no track is bound.
    return m_track ? m_track->id.toString(QUuid::WithoutBraces).toUpper() : QString();
}

void TrackEditorController::seedEdits()
{
    // Precondition: a snapshot is set. Absent numbers become empty text, so an unset year shows an
    // empty field.
    const Track &saved = *m_savedSnapshot;
    m_editTitle = saved.title;
    m_editArtist = saved.artist;
    m_editAlbumArtist = saved.albumArtist;
    m_editAlbum = saved.album;
    m_editYear = numberText(saved.year);
    m_editGenre = saved.genre;
    m_editTrackNumber = numberText(saved.trackNumber);
    m_editDiscNumber = numberText(saved.discNumber);
    m_customTags.seed(saved.customTags);
    Q_EMIT editsChanged();
}

// Reading view

QString TrackEditorController::title() const
{
    return m_savedSnapshot ? m_savedSnapshot->title : QString();
}

QString TrackEditorController::artist() const
{
    return m_savedSnapshot ? m_savedSnapshot->artist : QString();
}

QString TrackEditorController::albumLine() const
{
    // With album "Blue" and year 1971 this gives "Blue · 1971"; with only the year, "1971"; with
    // neither, an empty string.
    if (!m_savedSnapshot)
        return {};
    QStringList parts;
    if (!m_savedSnapshot->album.isEmpty())
        parts.append(m_savedSnapshot->album);
    if (const QString year = numberText(m_savedSnapshot->year); !year.isEmpty())
        parts.append(year);
    return parts.join(separator);
}

QString TrackEditorController::positionLine() const
{
    if (!m_savedSnapshot)
        return {};
    QStringList parts;
    // The numbers are optionals, so a present 0 still shows as "Track 0"; track 3, disc 1 and
    // genre "Jazz" give "Track 3 · Disc 1 · Jazz".
    if (m_savedSnapshot->trackNumber)
        parts.append(QStringLiteral("Track ") + numberText(m_savedSnapshot->trackNumber));
    if (m_savedSnapshot->discNumber)
        parts.append(QStringLiteral("Disc ") + numberText(m_savedSnapshot->discNumber));
    if (!m_savedSnapshot->genre.isEmpty())
        parts.append(m_savedSnapshot->genre);
    return parts.join(separator);
}

QString TrackEditorController::customTagLine() const
{
    if (!m_savedSnapshot)
        return {};
    QStringList keys = m_savedSnapshot->customTags.keys();
    // Sorting by code point keeps the order independent of locale; {"MOOD": "calm"} shows as "MOOD
    // · calm", with pairs set three spaces apart.
    std::stable_sort(keys.begin(), keys.end(), CodePointLess());
    QStringList pairs;
    for (const QString &key : std::as_const(keys))
        pairs.append(key + separator + m_savedSnapshot->customTags.value(key));
    return pairs.join(QStringLiteral("   "));
}

QString TrackEditorController::formatBadge() const
{
    return m_savedSnapshot ? toString(m_savedSnapshot->format).toUpper() : QString();
}

QString TrackEditorController::bitrateText() const
{
    // Each technical line is empty when the value is unknown.
    return m_savedSnapshot && m_savedSnapshot->bitrate ? QString::number(*m_savedSnapshot->bitrate) + QStringLiteral(" kbps")
                                                       : QString();
}

QString TrackEditorController::sampleRateText() const
{
    return m_savedSnapshot && m_savedSnapshot->sampleRate
        ? QString::number(*m_savedSnapshot->sampleRate) + QStringLiteral(" Hz")
        : QString();
}

QString TrackEditorController::tempoText() const
{
    return m_savedSnapshot && m_savedSnapshot->bpm ? QString::number(*m_savedSnapshot->bpm) + QStringLiteral(" BPM")
                                                   : QString();
}

QString TrackEditorController::timeText() const
{
    return m_savedSnapshot ? timeText(m_savedSnapshot->duration) : QString();
}

QString TrackEditorController::path() const
{
    return m_savedSnapshot ? m_savedSnapshot->url.toLocalFile() : QString();
}

QString TrackEditorController::timeText(double seconds)
{
    // 2^63 is exactly representable; a duration at or beyond it (or not a
    // number at all) has no whole seconds to show.
    constexpr double limit = 9223372036854775808.0;
    // The guard also keeps the cast below inside qint64's range.
    if (!std::isfinite(seconds) || seconds >= limit || seconds < -limit)
        return QStringLiteral("0:00");
    // The cast truncates toward zero: 3725.9 becomes 3725, so 62 minutes and 5 seconds, "62:05".
    const auto whole = static_cast<qint64>(seconds);
    const qint64 minutes = whole / 60;
    const qint64 rest = whole - 60 * minutes;
    return QString::asprintf("%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
}

std::optional<qint64> TrackEditorController::parseNumber(const QString &text)
{
    // A leading sign is skipped, so "" and a lone "+" both leave nothing to check and give no
    // number.
    qsizetype at = 0;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-'))
        at = 1;
    if (at == text.size())
        return std::nullopt;
    // Only ASCII digits pass, so spaces, separators and digits of other scripts are refused before
    // conversion.
    for (qsizetype i = at; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    // toLongLong still refuses overflow: "9223372036854775808" gives no number.
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The display form of a number, which also seeds the fields: "+05" parses to 5, and 5 shows as
// "5".
QString TrackEditorController::numberText(const std::optional<qint64> &number)
{
    return number ? QString::number(*number) : QString();
}

QString TrackEditorController::pictureSource(const std::optional<QByteArray> &data)
{
    if (!data || data->isEmpty())
        return {};
    // The MIME type comes from ArtworkFetcher::mimeType on the bytes; base64 is plain ASCII, so
    // Latin-1 decoding is exact.
    return QStringLiteral("data:") + ArtworkFetcher::mimeType(*data) + QStringLiteral(";base64,")
        + QString::fromLatin1(data->toBase64());
}

std::optional<QByteArray> TrackEditorController::embeddable(const QByteArray &data)
{
    // The conversion outcome is dropped; only the resulting bytes, if any, are returned.
    const auto picture = CoverPicture::forFiles(data).picture;
    return picture ? std::optional(picture->data) : std::nullopt;
}

void TrackEditorController::setSnapshot(const Track &track)
{
    // The provider reads the picture in memory first: a new one there is a
    // new cover.
    const bool pictureChanged = !m_savedSnapshot || m_savedSnapshot->artworkData != track.artworkData;
    m_savedSnapshot = track;
    Q_EMIT snapshotChanged();
    if (pictureChanged)
        bumpViewArtwork();
}

QString TrackEditorController::viewArtworkSource() const
{
    // The revision goes into the source along with the id; bumpViewArtwork raises it.
    return m_track ? artworkSource(m_track->id, m_viewArtworkRevision) : QString();
}

QString TrackEditorController::editArtworkSource() const
{
    // An empty pending source falls back to the saved picture, which is why bumpViewArtwork also
    // signals here while no new picture is pending.
    return m_artworkChanged && !m_editArtworkSource.isEmpty() ? m_editArtworkSource : viewArtworkSource();
}

void TrackEditorController::bumpViewArtwork()
{
    ++m_viewArtworkRevision;
    Q_EMIT viewArtworkChanged();
    if (!m_artworkChanged)
        Q_EMIT editArtworkChanged();
}

void TrackEditorController::setArtworkNotice(const QString &notice)
{
    // The setters below signal only on a real change, so bound views are not refreshed for
    // nothing.
    if (m_artworkNotice == notice)
        return;
    m_artworkNotice = notice;
    Q_EMIT artworkNoticeChanged();
}

void TrackEditorController::setArtworkChanged(bool changed)
{
    if (m_artworkChanged == changed)
        return;
    m_artworkChanged = changed;
    Q_EMIT editArtworkChanged();
}

// Editor

void TrackEditorController::setEdit(QString &field, const QString &text)
{
    if (field == text)
        return;
    field = text;
    Q_EMIT editsChanged();
}

void TrackEditorController::setEditing(bool editing)
{
    if (m_isEditing == editing)
        return;
    m_isEditing = editing;
    Q_EMIT editingChanged();
}

void TrackEditorController::setSaving(bool saving)
{
    if (m_isSaving == saving)
        return;
    m_isSaving = saving;
    Q_EMIT savingChanged();
    // canSave depends on the saving flag, so the edit state is re-signalled too.
    Q_EMIT editsChanged();
}

void TrackEditorController::setSaveError(std::optional<QString> error)
{
    if (m_saveError == error)
        return;
    m_saveError = std::move(error);
    Q_EMIT saveErrorChanged();
}

void TrackEditorController::setEditArtwork(std::optional<QByteArray> data)
{
    // Signals even for the same bytes, since the source string is rebuilt each time.
    m_editArtworkData = std::move(data);
    m_editArtworkSource = pictureSource(m_editArtworkData);
    Q_EMIT editArtworkChanged();
}

bool TrackEditorController::hasChanges() const
{
    if (!m_savedSnapshot)
        return false;
    const Track &saved = *m_savedSnapshot;
    // Text fields and tags compare after NFC, but number fields compare as raw text: "+05" against
    // a saved 5 counts as a change.
    const auto differs = [](const QString &edit, const QString &stored) { return canonical(edit) != canonical(stored); };
    return differs(m_editTitle, saved.title) || differs(m_editArtist, saved.artist)
        || differs(m_editAlbumArtist, saved.albumArtist) || differs(m_editAlbum, saved.album)
        || m_editYear != numberText(saved.year) || differs(m_editGenre, saved.genre)
        || m_editTrackNumber != numberText(saved.trackNumber) || m_editDiscNumber != numberText(saved.discNumber)
        || m_artworkChanged || canonical(m_customTags.tagMap()) != canonical(saved.customTags);
}

bool TrackEditorController::canSave() const
{
    return !m_isSaving && !m_customTags.hasConflict() && hasChanges();
}

void TrackEditorController::startEditing()
{
    if (!m_savedSnapshot)
        return;
    // A picture already set is kept; bind seeds it, so this fills it only when that left it
    // absent.
    if (!m_editArtworkData)
        setEditArtwork(m_savedSnapshot->artworkData);
    setEditing(true);
}

void TrackEditorController::cancelEditing()
{
    if (!m_savedSnapshot)
        return;
    setEditArtwork(m_savedSnapshot->artworkData);
    // Raising the generation drops any picture read still running, so it cannot land after the
    // cancel.
    ++m_pictureGeneration;
    setArtworkChanged(false);
    setArtworkNotice({});
    // Runs after the picture flag is cleared, so the editsChanged it emits reflects the reset
    // state.
    seedEdits();
    setSaveError(std::nullopt);
    setEditing(false);
}

Track TrackEditorController::Edits::appliedTo(Track track) const
{
    // Only the editor's fields are copied; the id, url, format and picture stay as in the given
    // record, and the cover travels separately.
    track.title = title;
    track.artist = artist;
    track.albumArtist = albumArtist;
    track.album = album;
    track.genre = genre;
    track.year = year;
    track.trackNumber = trackNumber;
    track.discNumber = discNumber;
    track.customTags = customTags;
    return track;
}

void TrackEditorController::failSave(const QString &message)
{
    // The error is set before saving ends, so a view reacting to savingChanged already sees it;
    // setSaving(false) does nothing when the save was refused before it began.
    setSaveError(message);
    setSaving(false);
    Q_EMIT saveFinished();
}

QCoro::Task<> TrackEditorController::save()
{
    if (!m_track || !canSave())
        co_return;
    // The id is copied because later steps may look it up after m_track's record has been
    // replaced.
    const QUuid id = m_track->id;

    // The edits are taken now; typing during the awaits below does not reach this write.
    Edits edits;
    edits.title = m_editTitle;
    edits.artist = m_editArtist;
    edits.albumArtist = m_editAlbumArtist;
    edits.album = m_editAlbum;
    edits.genre = m_editGenre;
    edits.year = parseNumber(m_editYear);
    edits.trackNumber = parseNumber(m_editTrackNumber);
    edits.discNumber = parseNumber(m_editDiscNumber);
    if (m_artworkChanged && m_editArtworkData)
        edits.cover = *m_editArtworkData;
    edits.customTags = m_customTags.tagMap();

    // Everything that can be refused is refused before the file is touched.
    const QString goneMessage = QStringLiteral("This track is no longer in the library, so nothing was saved.");
    // These checks run before setSaving(true), so a refusal never shows a save in progress.
    const Track *current = m_library ? m_library->findTrack(id) : nullptr;
    if (!current) {
        failSave(goneMessage);
        co_return;
    }
    if (const auto refused = TagWriter::checkCustomKeys(edits.customTags.keys(), current->format)) {
        failSave(refused->message());
        co_return;
    }
    if (const auto refused = TagWriter::checkNumbers(edits.year, edits.trackNumber, edits.discNumber, current->format)) {
        failSave(refused->message());
        co_return;
    }
    // The field shows the artist when the file has no album artist; left
    // untouched, it follows the artist instead of being written as one.
    const Track &saved = *m_savedSnapshot;
    // Example: the snapshot shows album artist "A" because the artist is "A", and the user changes
    // only the artist to "B"; if the file holds no album artist, "B" is written as the album
    // artist too.
    const bool followsArtist = canonical(edits.albumArtist) == canonical(saved.albumArtist)
        && canonical(saved.albumArtist) == canonical(saved.artist) && canonical(edits.artist) != canonical(saved.artist);
    const QUrl fileURL = current->url;

    setSaveError(std::nullopt);
    setSaving(true);
    // QPointer becomes null if the controller is destroyed during an await; each resume checks it
    // before touching members.
    QPointer self(this);

    if (followsArtist) {
        // Checking the file runs on the pool because it reads the file.
        const bool holdsAlbumArtist = co_await QtConcurrent::run(userInitiatedPool(), albumArtistJob(fileURL));
        if (!self)
            co_return;
        if (!holdsAlbumArtist)
            edits.albumArtist = edits.artist;
    }

    // The record of this moment: a file moved or a release id set meanwhile
    // stays as the library has it.
    const Track *now = m_library ? m_library->findTrack(id) : nullptr;
    if (!now) {
        failSave(goneMessage);
        co_return;
    }
    // The fields and the picture (as the preview converted it) are one write.
    std::exception_ptr failure;
    // The failure is kept and handled after the catch, so the self check runs before any member is
    // touched.
    try {
        co_await m_library->updateTrack(edits.appliedTo(*now), edits.cover);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        failSave(messageOf(failure));
        co_return;
    }
    // The library's stored record, not the edits, becomes the snapshot; the edit fields stay as
    // typed and are now compared against it.
    const Track *stored = m_library ? m_library->findTrack(id) : nullptr;
    if (!stored) {
        failSave(goneMessage);
        co_return;
    }
    setSnapshot(*stored);
    setArtworkChanged(false);
    setArtworkNotice({});
    setEditing(false);
    setSaving(false);
    Q_EMIT saveFinished();
}

QCoro::Task<> TrackEditorController::takeArtworkFile(QUrl file)
{
    // A URL that is not a local file is ignored with no notice.
    if (!file.isLocalFile())
        co_return;
    QPointer self(this);
    // A later choice, paste or cancel raises the counter, so this result is dropped when it
    // returns.
    const quint64 generation = ++m_pictureGeneration;
    const PictureFile taken = co_await QtConcurrent::run(userInitiatedPool(), pictureFileJob(file.toLocalFile()));
    if (!self || generation != m_pictureGeneration)
        co_return;
    // A refused picture passes no bytes, so takePicture only sets the notice.
    const bool usable = taken.problem == PictureFile::Problem::none && taken.embedding.picture;
    takePicture(usable ? std::optional(taken.embedding.picture->data) : std::nullopt,
                pictureNotice(taken, QStringLiteral("“%1”").arg(file.fileName())));
}

void TrackEditorController::pasteArtwork()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    (void)takeArtworkPaste(pastedPicture(clipboard ? clipboard->mimeData() : nullptr));
}

TrackEditorController::PastedPicture TrackEditorController::pastedPicture(const QMimeData *data)
{
    if (!data)
        return {};
    // One picture format is the picture as its program holds it; several are
    // that program's conversions of one bitmap, none of them the original.
    QStringList pictureFormats;
    // Only image formats whose data is non-empty count.
    for (const QString &format : data->formats()) {
        if (format.startsWith(QStringLiteral("image/")) && !data->data(format).isEmpty())
            pictureFormats.append(format);
    }
    // Exactly one format gives its raw bytes untouched; with none, and no image data, the result
    // is empty and takeArtworkPaste does nothing.
    if (pictureFormats.size() == 1)
        return {data->data(pictureFormats.first()), {}};
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull() && !pictureFormats.isEmpty()) {
        // A lossless conversion when there is one.
        const QString png = QStringLiteral("image/png");
        // QImage::fromData detects the format from the bytes; PNG is preferred when it is offered.
        image = QImage::fromData(data->data(pictureFormats.contains(png) ? png : pictureFormats.first()));
    }
    return {{}, image};
}

QCoro::Task<> TrackEditorController::takeArtworkPaste(PastedPicture picture)
{
    // An empty paste returns before the counter is raised, so it does not drop a file read still
    // running.
    if (picture.encoded.isEmpty() && picture.image.isNull())
        co_return;
    QPointer self(this);
    const quint64 generation = ++m_pictureGeneration;
    const PictureFile taken = co_await QtConcurrent::run(userInitiatedPool(), pastedPictureJob(std::move(picture)));
    if (!self || generation != m_pictureGeneration)
        co_return;
    const bool usable = taken.problem == PictureFile::Problem::none && taken.embedding.picture;
    takePicture(usable ? std::optional(taken.embedding.picture->data) : std::nullopt,
                pictureNotice(taken, QStringLiteral("The pasted picture")));
}

void TrackEditorController::takePicture(const std::optional<QByteArray> &data, const QString &notice)
{
    // A refused picture leaves the one shown as it was, and says why.
    setArtworkNotice(notice);
    if (!data)
        return;
    setEditArtwork(data);
    setArtworkChanged(true);
    // m_artworkChanged is part of hasChanges, so the edit state is re-signalled.
    Q_EMIT editsChanged();
}

} // namespace zelto
