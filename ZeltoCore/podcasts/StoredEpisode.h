#pragma once

#include "podcasts/Episode.h"
#include "records/RecordList.h"

#include <QByteArray>
#include <QSharedData>

#include <optional>

namespace zelto {

// An episode as the library holds it. A podcast may hold 250,000 episodes,
// and an Episode costs some 400 bytes in memory whatever its size (a block
// per text, wide characters, room for fields most episodes leave empty).
// Here the numbers and marks are fields of their own and the texts (title,
// show notes, addresses, guid, failure) lie as UTF-8 in one entry of a
// shared block: the block a fetched feed was parsed into, so landing a feed
// copies no text. A text changed later goes to a small block of its own.
//
// Read the fields directly, the texts through their accessors (each made
// when called), or the whole Episode through toEpisode(). Converts to an
// Episode implicitly, and compares with one as that Episode would.
class StoredEpisode
{
public:
    // Entries one after another, appended within the block's capacity, so
    // an entry never moves once written. Never changed otherwise.
    struct Block : QSharedData
    {
        QByteArray bytes;
        // The addresses of the one entry of a block of its own whose
        // encoded text would not give them back exactly.
        QUrl remote;
        QUrl local;
    };
    using BlockRef = QExplicitlySharedDataPointer<Block>;

    StoredEpisode() = default;
    StoredEpisode(const Episode &episode); // NOLINT: stands in for an Episode

    // Appends the entry of the episode's texts, date and duration to the
    // block (a new one is begun in `blocks` when the last has no room);
    // returns where it lies.
    struct Place
    {
        quint32 block = 0;
        quint32 offset = 0;
    };
    static Place appendEntry(QList<BlockRef> &blocks, const Episode &episode, qsizetype blockBytes);
    // The stored episode of an entry appendEntry wrote; its texts stay in the block.
    [[nodiscard]] static StoredEpisode fromEntry(const QUuid &id, const QUuid &podcastID, BlockRef block,
                                                 quint32 offset);

    QUuid id;
    QUuid podcastID;
    Date publishDate = 0;
    double duration = 0;
    bool isPlayed = false;
    bool undated = false;
    DownloadState downloadState = DownloadState::notDownloaded;

private:
    // Here, so the fields above and these fill 64 bytes with no gap.
    quint32 m_offset = 0;
    BlockRef m_block;

public:
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString episodeDescription() const;
    [[nodiscard]] CompactUrl remoteURL() const;
    [[nodiscard]] std::optional<QUrl> localURL() const;
    [[nodiscard]] bool hasLocalURL() const;
    [[nodiscard]] std::optional<QString> guid() const;
    [[nodiscard]] QString failureReason() const;

    [[nodiscard]] Episode toEpisode() const;
    operator Episode() const { return toEpisode(); } // NOLINT

    friend bool operator==(const StoredEpisode &a, const StoredEpisode &b);
    friend bool operator==(const StoredEpisode &a, const Episode &b) { return a.toEpisode() == b; }

private:
    struct Texts;
    [[nodiscard]] Texts texts() const;
};

// Each episode as the library holds it. A list held nowhere else is let go
// a part at a time, so the two forms of every episode are never all held
// together.
[[nodiscard]] RecordList<StoredEpisode> storedEpisodes(QList<Episode> episodes);

} // namespace zelto
