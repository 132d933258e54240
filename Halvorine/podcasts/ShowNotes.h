#pragma once

#include <QCache>
#include <QCoroTask>
#include <QString>
#include <QUuid>

namespace zelto {

// An episode's description as plain text: unchanged without a "<", else read
// as HTML with tags removed and entities decoded. Nothing is loaded while
// reading (no images, no style sheets, no files named in CSS), and the
// placeholders of objects are dropped. Safe on any thread.
[[nodiscard]] QString plainDescription(const QString &description);

// Converted descriptions by episode, so a redraw for download progress does
// not read the HTML again; the conversion runs on a pool thread.
class ShowNotesCache
{
public:
    static ShowNotesCache &shared();
    // The plain text for this episode's current description.
    QCoro::Task<QString> plainText(QUuid episodeID, QString description);

private:
    struct Entry
    {
        QString description;
        QString plain;
    };
    QCache<QUuid, Entry> m_entries{512};
};

} // namespace zelto
