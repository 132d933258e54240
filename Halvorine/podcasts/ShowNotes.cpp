#include "podcasts/ShowNotes.h"

#include "Concurrency.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtConcurrent>

namespace zelto {

namespace {

// The stock document would read local files and addresses named by the
// markup (an image, a style sheet, a url() in CSS): show notes come from
// anyone, so every resource is empty.
class InertDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Qt's reader takes every "<" for a tag and drops what follows ("3 < 4"),
// and nests the rest of the document inside an unclosed <link> or <meta>,
// losing it: a "<" that cannot open a tag becomes text, and those empty
// elements go.
QString prepared(const QString &html)
{
    static const QRegularExpression emptyElements(QStringLiteral("<(?:link|meta|base)\\b[^>]*>"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString text = html;
    text.remove(emptyElements);
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'<') {
            out.append(c);
            continue;
        }
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        const bool opensTag = (next.unicode() < 128 && next.isLetter()) || next == u'/' || next == u'!' || next == u'?';
        out.append(opensTag ? QStringLiteral("<") : QStringLiteral("&lt;"));
    }
    return out;
}

// Beyond this the text is shown as it is: converting megabytes of markup
// would only stall.
constexpr qsizetype kMaxHtmlChars = 2 * 1024 * 1024;

} // namespace

QString plainDescription(const QString &description)
{
    if (!description.contains(u'<') || description.size() > kMaxHtmlChars)
        return description;
    InertDocument document;
    document.setHtml(prepared(description));
    QString plain = document.toPlainText();
    plain.remove(QChar::ObjectReplacementCharacter);
    plain.replace(QChar::Nbsp, u' ');
    return plain.isEmpty() ? description : plain;
}

ShowNotesCache &ShowNotesCache::shared()
{
    static ShowNotesCache cache;
    return cache;
}

QCoro::Task<QString> ShowNotesCache::plainText(QUuid episodeID, QString description)
{
    if (const Entry *entry = m_entries.object(episodeID); entry && entry->description == description)
        co_return entry->plain;
    if (!description.contains(u'<'))
        co_return description;
    // The text goes as an argument, not in a capturing lambda: g++ 12 let
    // go of a lambda made inside the co_await twice, and with it a
    // reference to the text, freeing a text the caller still held.
    QString plain = co_await QtConcurrent::run(userInitiatedPool(), &plainDescription, description);
    m_entries.insert(episodeID, new Entry{description, plain});
    co_return plain;
}

} // namespace zelto
