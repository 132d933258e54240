#pragma once

#include "records/RecordChanges.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>

namespace zelto {

class Library;

// The library's stored smart playlists evaluated against its tracks, off the
// GUI thread. A burst of library changes costs one evaluation (changes are
// gathered for a short while, and changes during a run start one more run
// after it); a run that a newer change overtook is dropped when it lands.
// One per library, shared by every window.
class SmartPlaylistEvaluator : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        QList<QUuid> trackIDs;  // the matches, in library order
        double duration = 0;    // their total, in seconds
    };

    // The library's evaluator, made on first use as the library's child.
    [[nodiscard]] static SmartPlaylistEvaluator *of(Library *library);
    explicit SmartPlaylistEvaluator(Library *library);

    // The last result for the smart playlist; null until it was evaluated.
    [[nodiscard]] const Result *result(const QUuid &smartPlaylistID) const;
    // Whether the results are those of the library as it is now.
    [[nodiscard]] bool isCurrent() const { return !m_running && !m_dirty; }
    // Runs whose results were kept, and runs started (tests).
    [[nodiscard]] int landedCount() const { return m_landed; }
    [[nodiscard]] int startedCount() const { return m_started; }
    // How long changes are gathered before a run starts, in ms.
    void setGatherInterval(int ms) { m_gather.setInterval(ms); }

Q_SIGNALS:
    // New results landed; `changed` names the smart playlists whose matches
    // or total differ from before.
    void resultsChanged(const QList<QUuid> &changed);

private:
    void libraryChanged();
    void start();

    QPointer<Library> m_library;
    QTimer m_gather;
    QHash<QUuid, Result> m_results;
    quint64 m_generation = 0;
    bool m_running = false;
    bool m_dirty = false;
    int m_landed = 0;
    int m_started = 0;
};

} // namespace zelto
