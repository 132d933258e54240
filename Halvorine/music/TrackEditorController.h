#pragma once

#include "music/TrackEditorTagModel.h"
#include "records/Track.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QMimeData;

Q_MOC_INCLUDE("shell/WindowState.h")

namespace zelto {

class Library;
class WindowState;

// The state of one track's detail view: what the reading view shows, the
// editor's fields, and the save. Bound to one track id for its whole life:
// the window makes a new one when another track is shown, so one track's
// edits can never be saved into another's file. GUI thread; picture reads
// and conversions run on the user-initiated pool, and a save is one awaited
// write of the fields and the picture through the library.
class TrackEditorController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // Set once; the track is the window's selected track at that moment.
    Q_PROPERTY(zelto::WindowState *windowState READ windowState WRITE setWindowState NOTIFY trackChanged)
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY trackChanged)
    Q_PROPERTY(QString trackID READ trackID NOTIFY trackChanged)

    // The reading view, from the saved snapshot.
    Q_PROPERTY(QString title READ title NOTIFY snapshotChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY snapshotChanged)
    Q_PROPERTY(QString albumLine READ albumLine NOTIFY snapshotChanged)
    Q_PROPERTY(QString positionLine READ positionLine NOTIFY snapshotChanged)
    Q_PROPERTY(QString customTagLine READ customTagLine NOTIFY snapshotChanged)
    Q_PROPERTY(QString formatBadge READ formatBadge NOTIFY snapshotChanged)
    Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY snapshotChanged)
    Q_PROPERTY(QString sampleRateText READ sampleRateText NOTIFY snapshotChanged)
    Q_PROPERTY(QString tempoText READ tempoText NOTIFY snapshotChanged)
    Q_PROPERTY(QString timeText READ timeText NOTIFY snapshotChanged)
    Q_PROPERTY(QString path READ path NOTIFY snapshotChanged)
    Q_PROPERTY(QString viewArtworkSource READ viewArtworkSource NOTIFY viewArtworkChanged)

    // The editor.
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY editingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY savingChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QString editTitle READ editTitle WRITE setEditTitle NOTIFY editsChanged)
    Q_PROPERTY(QString editArtist READ editArtist WRITE setEditArtist NOTIFY editsChanged)
    Q_PROPERTY(QString editAlbumArtist READ editAlbumArtist WRITE setEditAlbumArtist NOTIFY editsChanged)
    Q_PROPERTY(QString editAlbum READ editAlbum WRITE setEditAlbum NOTIFY editsChanged)
    Q_PROPERTY(QString editYear READ editYear WRITE setEditYear NOTIFY editsChanged)
    Q_PROPERTY(QString editGenre READ editGenre WRITE setEditGenre NOTIFY editsChanged)
    Q_PROPERTY(QString editTrackNumber READ editTrackNumber WRITE setEditTrackNumber NOTIFY editsChanged)
    Q_PROPERTY(QString editDiscNumber READ editDiscNumber WRITE setEditDiscNumber NOTIFY editsChanged)
    Q_PROPERTY(QString editArtworkSource READ editArtworkSource NOTIFY editArtworkChanged)
    // What became of the picture last chosen: converted for other players,
    // or refused and why; empty when there is nothing to say.
    Q_PROPERTY(QString artworkNotice READ artworkNotice NOTIFY artworkNoticeChanged)
    Q_PROPERTY(zelto::TrackEditorTagModel *customTags READ customTags CONSTANT)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY editsChanged)
    // Save is offered: changes, no save running, no two rows of one key.
    Q_PROPERTY(bool canSave READ canSave NOTIFY editsChanged)

public:
    explicit TrackEditorController(QObject *parent = nullptr);
    // Without a window (tests): the given track of the given library.
    TrackEditorController(Library *library, const Track &track, QObject *parent = nullptr);

    [[nodiscard]] WindowState *windowState() const { return m_windowState; }
    void setWindowState(WindowState *windowState);
    [[nodiscard]] bool hasTrack() const { return m_track.has_value(); }
    [[nodiscard]] QString trackID() const;
    [[nodiscard]] const std::optional<Track> &savedSnapshot() const { return m_savedSnapshot; }

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString artist() const;
    [[nodiscard]] QString albumLine() const;
    [[nodiscard]] QString positionLine() const;
    [[nodiscard]] QString customTagLine() const;
    [[nodiscard]] QString formatBadge() const;
    [[nodiscard]] QString bitrateText() const;
    [[nodiscard]] QString sampleRateText() const;
    [[nodiscard]] QString tempoText() const;
    [[nodiscard]] QString timeText() const;
    [[nodiscard]] QString path() const;
    // The saved picture through "image://artwork"; refreshed when it changes.
    [[nodiscard]] QString viewArtworkSource() const;

    [[nodiscard]] bool isEditing() const { return m_isEditing; }
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] QString saveError() const { return m_saveError.value_or(QString()); }
    [[nodiscard]] const QString &editTitle() const { return m_editTitle; }
    [[nodiscard]] const QString &editArtist() const { return m_editArtist; }
    [[nodiscard]] const QString &editAlbumArtist() const { return m_editAlbumArtist; }
    [[nodiscard]] const QString &editAlbum() const { return m_editAlbum; }
    [[nodiscard]] const QString &editYear() const { return m_editYear; }
    [[nodiscard]] const QString &editGenre() const { return m_editGenre; }
    [[nodiscard]] const QString &editTrackNumber() const { return m_editTrackNumber; }
    [[nodiscard]] const QString &editDiscNumber() const { return m_editDiscNumber; }
    void setEditTitle(const QString &text) { setEdit(m_editTitle, text); }
    void setEditArtist(const QString &text) { setEdit(m_editArtist, text); }
    void setEditAlbumArtist(const QString &text) { setEdit(m_editAlbumArtist, text); }
    void setEditAlbum(const QString &text) { setEdit(m_editAlbum, text); }
    void setEditYear(const QString &text) { setEdit(m_editYear, text); }
    void setEditGenre(const QString &text) { setEdit(m_editGenre, text); }
    void setEditTrackNumber(const QString &text) { setEdit(m_editTrackNumber, text); }
    void setEditDiscNumber(const QString &text) { setEdit(m_editDiscNumber, text); }
    [[nodiscard]] const std::optional<QByteArray> &editArtworkData() const { return m_editArtworkData; }
    // A picture chosen but not yet saved shows from its own bytes; else the
    // saved one.
    [[nodiscard]] QString editArtworkSource() const;
    [[nodiscard]] bool artworkChanged() const { return m_artworkChanged; }
    [[nodiscard]] const QString &artworkNotice() const { return m_artworkNotice; }
    [[nodiscard]] TrackEditorTagModel *customTags() { return &m_customTags; }
    [[nodiscard]] bool hasChanges() const;
    [[nodiscard]] bool canSave() const;

    Q_INVOKABLE void startEditing();
    Q_INVOKABLE void cancelEditing();
    // Starts the save; the returned task (awaited by tests) ends with it.
    Q_INVOKABLE void saveEdits() { (void)save(); }
    QCoro::Task<> save();
    // A picture file the user chose: taken when it decodes.
    Q_INVOKABLE void chooseArtworkFile(const QUrl &file) { (void)takeArtworkFile(file); }
    QCoro::Task<> takeArtworkFile(QUrl file);
    // What a paste offers: the bytes of a picture as its program gave them,
    // else only the image (a bitmap, or the same picture in several formats).
    struct PastedPicture
    {
        QByteArray encoded;
        QImage image;
    };
    [[nodiscard]] static PastedPicture pastedPicture(const QMimeData *data);
    // The picture on the clipboard, when there is one: by the same rule and
    // with the same note as a chosen file.
    Q_INVOKABLE void pasteArtwork();
    QCoro::Task<> takeArtworkPaste(PastedPicture picture);

    // "+5" is 5; anything but an optional sign and ASCII digits, or a value
    // beyond 64 bits, is no number.
    [[nodiscard]] static std::optional<qint64> parseNumber(const QString &text);
    [[nodiscard]] static QString numberText(const std::optional<qint64> &number);
    // Whole seconds as minutes and seconds, no hours ("62:05").
    [[nodiscard]] static QString timeText(double seconds);
    // Picture bytes as a URL an Image shows ("data:..."), empty for none.
    [[nodiscard]] static QString pictureSource(const std::optional<QByteArray> &data);
    // Bytes as they go into a file (CoverPicture::forFiles): JPEG and PNG
    // unchanged, any other picture (TIFF, WebP) re-encoded as JPEG, or as PNG
    // when some of it is transparent; none when they do not decode.
    [[nodiscard]] static std::optional<QByteArray> embeddable(const QByteArray &data);

Q_SIGNALS:
    void trackChanged();
    void snapshotChanged();
    void viewArtworkChanged();
    void editingChanged();
    void savingChanged();
    void saveErrorChanged();
    void editsChanged();
    void editArtworkChanged();
    void artworkNoticeChanged();
    // A save ended (well or not); tests wait for it.
    void saveFinished();

private:
    // What Save took from the editor: applied onto the library's record of
    // the moment, so fields the editor does not show are never reverted.
    struct Edits
    {
        QString title, artist, albumArtist, album, genre;
        std::optional<qint64> year, trackNumber, discNumber;
        QByteArray cover;  // only when a new picture was chosen, as files hold it
        QMap<QString, QString> customTags;
        [[nodiscard]] Track appliedTo(Track track) const;
    };

    void bind(Library *library, const Track &track);
    void seedEdits();
    void setEdit(QString &field, const QString &text);
    void setSaving(bool saving);
    void setSaveError(std::optional<QString> error);
    void setEditing(bool editing);
    void setEditArtwork(std::optional<QByteArray> data);
    void bumpViewArtwork();
    void setArtworkChanged(bool changed);
    void setArtworkNotice(const QString &notice);
    void setSnapshot(const Track &track);
    void failSave(const QString &message);
    [[nodiscard]] Library *library() const;
    void takePicture(const std::optional<QByteArray> &data, const QString &notice);

    QPointer<WindowState> m_windowState;
    QPointer<Library> m_library;
    std::optional<Track> m_track;
    std::optional<Track> m_savedSnapshot;
    bool m_isEditing = false;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    QString m_editTitle, m_editArtist, m_editAlbumArtist, m_editAlbum, m_editYear, m_editGenre, m_editTrackNumber,
        m_editDiscNumber;
    std::optional<QByteArray> m_editArtworkData;
    QString m_editArtworkSource;
    TrackEditorTagModel m_customTags;
    bool m_artworkChanged = false;
    QString m_artworkNotice;
    int m_viewArtworkRevision = 0;
    // Picture reads overtaken by a newer choice are dropped.
    quint64 m_pictureGeneration = 0;
};

} // namespace zelto
