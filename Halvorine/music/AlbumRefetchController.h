#pragma once

#include "records/AlbumGroup.h"
#include "library/Library.h"
#include "metadata/ReleaseCandidate.h"

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace zelto {

// The editions offered for one album: the candidates of the last search, by id.
class ReleaseCandidateModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The album re-fetch controller fills it")

public:
    enum Role { IdRole = Qt::UserRole + 1, LabelRole };

    using QAbstractListModel::QAbstractListModel;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const std::vector<ReleaseCandidate> &candidates() const { return m_candidates; }
    // The rows of the old list go, then the rows of the new one come.
    void setCandidates(std::vector<ReleaseCandidate> candidates);

private:
    std::vector<ReleaseCandidate> m_candidates;
};

// Searches MusicBrainz for the editions of one album group and re-tags its
// tracks from the chosen one. Owned by the screen that opens the re-fetch
// sheet, so a re-fetch outlives a sheet closed meanwhile and its message
// still reaches the screen; a search is dropped when its sheet closes. GUI
// thread.
class AlbumRefetchController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY groupChanged)
    Q_PROPERTY(QString note READ note NOTIFY groupChanged)
    Q_PROPERTY(int trackCount READ trackCount NOTIFY groupChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY stateChanged)
    Q_PROPERTY(bool isApplying READ isApplying NOTIFY stateChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY stateChanged)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY stateChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText WRITE setSelectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(bool canApply READ canApply NOTIFY selectedIDChanged)
    Q_PROPERTY(zelto::ReleaseCandidateModel *candidates READ candidates CONSTANT)

public:
    explicit AlbumRefetchController(QObject *parent = nullptr);
    ~AlbumRefetchController() override;

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);

    [[nodiscard]] const AlbumGroup &group() const { return m_group; }
    [[nodiscard]] QString subtitle() const;
    [[nodiscard]] QString note() const;
    [[nodiscard]] int trackCount() const { return int(m_group.tracks.size()); }
    [[nodiscard]] bool isSearching() const { return m_isSearching; }
    [[nodiscard]] bool isApplying() const { return m_applying > 0; }
    [[nodiscard]] const std::optional<QString> &searchError() const { return m_searchError; }
    [[nodiscard]] QString searchErrorText() const { return m_searchError.value_or(QString()); }
    [[nodiscard]] bool hasSearchError() const { return m_searchError.has_value(); }
    [[nodiscard]] const std::optional<QString> &selectedID() const { return m_selectedID; }
    [[nodiscard]] QString selectedIDText() const { return m_selectedID.value_or(QString()); }
    void setSelectedID(std::optional<QString> id);
    void setSelectedIDText(const QString &id);
    [[nodiscard]] bool canApply() const { return m_selectedID.has_value() && !isApplying(); }
    [[nodiscard]] ReleaseCandidateModel *candidates() { return &m_candidates; }

    // A sheet opened for the group: fresh state, and the search starts.
    void open(AlbumGroup group);
    // The same from QML, with a QVariant holding an AlbumGroup.
    Q_INVOKABLE void open(const QVariant &group);
    // The sheet closed: its search is dropped; a re-fetch keeps going.
    Q_INVOKABLE void close();
    // Searches again, keeping the candidates and choice of the last search.
    Q_INVOKABLE void retry();
    // Starts the re-fetch of the group's tracks from the chosen edition;
    // false (nothing starts) without a choice or while one runs.
    Q_INVOKABLE bool apply();

    // "<title> — <artist> (<year>) · <disambiguation> · <tracks>".
    [[nodiscard]] static QString candidateLabel(const ReleaseCandidate &candidate);
    [[nodiscard]] static QString resultMessage(const Library::AlbumRefetchSummary &summary);

Q_SIGNALS:
    void libraryChanged();
    void groupChanged();
    void stateChanged();
    void selectedIDChanged();
    // The one-line outcome of a re-fetch, success or failure, for the
    // screen's toast; sent also when the sheet was closed meanwhile.
    void finished(const QString &message);
    // The sheet that asked for the re-fetch may close now.
    void dismissRequested();

private:
    QCoro::Task<> search();
    QCoro::Task<> runApply(QList<Track> tracks, QString releaseID);
    void setSearching(bool searching);

    QPointer<Library> m_library;
    AlbumGroup m_group;
    ReleaseCandidateModel m_candidates;
    std::optional<QString> m_selectedID;
    bool m_isSearching = false;
    int m_applying = 0;
    std::optional<QString> m_searchError;
    // Bumped when a sheet opens or closes: a search of an earlier one is stale.
    quint64 m_sheetGeneration = 0;
    quint64 m_searchGeneration = 0;
};

} // namespace zelto
