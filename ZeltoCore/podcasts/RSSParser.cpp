#include "podcasts/RSSParser.h"

#include "BuildSettings.h"
#include "Concurrency.h"
#include "podcasts/FeedParserDelegate.h"
#include "podcasts/PodcastLog.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace zelto::RSSParser {

namespace {
// Feeds nest a few levels; the reader keeps every open element, so a feed of
// nothing but nesting would cost many times its size in memory.
constexpr int kMaxDepth = 64;

// A body in pieces, read once from start to end; each piece is let go as
// soon as it has been read, so the body shrinks while the records grow.
class PiecesDevice : public QIODevice
{
public:
    explicit PiecesDevice(QList<QByteArray> pieces) : m_pieces(std::move(pieces)) { }

    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 copied = 0;
        while (copied < maxSize && m_next < m_pieces.size()) {
            const QByteArray &piece = m_pieces[m_next];
            const qint64 n = std::min<qint64>(maxSize - copied, piece.size() - m_offset);
            std::memcpy(data + copied, piece.constData() + m_offset, size_t(n));
            copied += n;
            m_offset += n;
            if (m_offset >= piece.size()) {
                m_pieces[m_next++] = QByteArray();
                m_offset = 0;
            }
        }
        return copied;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QList<QByteArray> m_pieces;
    qsizetype m_next = 0;
    qint64 m_offset = 0;
};

std::optional<Feed> parseDevice(QIODevice &device, const QUrl &feedURL, const QUuid &podcastID, const QUrl &baseURL,
                                qsizetype expectedItems = 0)
{
    FeedParserDelegate delegate(podcastID, feedURL, baseURL);
    // Grown one by one, the list would be copied at each step and held twice
    // for a moment; its unused end costs nothing until written.
    delegate.episodes.reserve(expectedItems);
    QXmlStreamReader xml(&device);
    // The delegate resolves prefixes itself: with namespace processing on,
    // a prefix the feed never declared would be a fatal error.
    xml.setNamespaceProcessing(false);
    int depth = 0;
    QList<std::pair<QString, QString>> declarations;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++depth > kMaxDepth)
                return std::nullopt;
            declarations.clear();
            const QXmlStreamAttributes attributes = xml.attributes();
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QStringView name = attribute.qualifiedName();
                if (name.startsWith(u"xmlns:"))
                    declarations.append({name.mid(6).toString(), attribute.value().toString()});
                else if (name == u"xmlns")
                    declarations.append({QString(), attribute.value().toString()});
            }
            for (const QXmlStreamNamespaceDeclaration &declaration : xml.namespaceDeclarations())
                declarations.append({declaration.prefix().toString(), declaration.namespaceUri().toString()});
            delegate.startElement(xml.qualifiedName(), attributes, declarations);
            break;
        }
        case QXmlStreamReader::Characters:
            delegate.characters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            delegate.endElement(xml.qualifiedName());
            break;
        default:
            break;
        }
    }
    if (xml.hasError() || !delegate.podcast)
        return std::nullopt;
    if (delegate.droppedEpisodes > 0)
        qCWarning(lcPodcasts).nospace() << "Feed " << feedURL.toDisplayString() << ": " << delegate.droppedEpisodes
                                        << " episode(s) past the first " << FeedParserDelegate::kMaxEpisodes << " dropped";
    if (delegate.cutTexts > 0)
        qCWarning(lcPodcasts).nospace() << "Feed " << feedURL.toDisplayString() << ": " << delegate.cutTexts
                                        << " text(s) cut at " << FeedParserDelegate::kMaxTextLength << " characters";
    delegate.podcast->feedCut = delegate.droppedEpisodes > 0 || delegate.cutTexts > 0;
    if (delegate.unusableEnclosures > 0)
        qCWarning(lcPodcasts).nospace() << "Feed " << feedURL.toDisplayString() << ": " << delegate.unusableEnclosures
                                        << " episode(s) dropped, their enclosure address is not a web address";
    return Feed{std::move(*delegate.podcast), std::move(delegate.episodes), {}};
}

} // namespace

std::optional<Feed> parse(const QByteArray &document, const QUrl &feedURL, const QUuid &podcastID, const QUrl &baseURL)
{
    // Read through a device, a few KiB at a time: given the whole array, the
    // reader decodes all of it into one UTF-16 copy, twice the body's size.
    QBuffer device;
    device.setData(document);
    device.open(QIODevice::ReadOnly);
    return parseDevice(device, feedURL, podcastID, baseURL);
}

std::optional<Feed> parse(QList<QByteArray> pieces, const QUrl &feedURL, const QUuid &podcastID, const QUrl &baseURL)
{
    // About: a tag cut between two pieces is missed. An item with an
    // enclosure takes 40 bytes at the least, so a body of nothing but
    // "<item" reserves no more than that; what is reserved and never
    // written costs address space, not memory. Reserved short, the list
    // would be copied as it grows and held twice for a moment.
    qsizetype items = 0;
    qsizetype bytes = 0;
    for (const QByteArray &piece : pieces) {
        items += piece.count("<item");
        bytes += piece.size();
    }
    items = std::min({items, bytes / 40, FeedParserDelegate::kMaxEpisodes});
    PiecesDevice device(std::move(pieces));
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return parseDevice(device, feedURL, podcastID, baseURL, items);
}

QString failureText(const ParseError &error)
{
    const int status = error.underlying() ? error.underlying()->httpStatus : 0;
    if (status == 404 || status == 410)
        return QStringLiteral("The feed wasn’t found (%1).").arg(status);
    if (status >= 500 && status <= 599)
        return QStringLiteral("The server had a problem (%1).").arg(status);
    if (status >= 400 && status <= 499)
        return QStringLiteral("The server refused to send the feed (%1).").arg(status);
    if (error.kind() == ParseErrorKind::invalidFeed)
        return QStringLiteral("The feed couldn’t be read.");
    switch (error.underlying() ? error.underlying()->exceeded : TransferFailure::Limit::none) {
    case TransferFailure::Limit::size:
        return QStringLiteral("The feed is too large.");
    case TransferFailure::Limit::uncompressedSize:
        return QStringLiteral("The feed is too large once uncompressed.");
    case TransferFailure::Limit::rate:
    case TransferFailure::Limit::none:
        break;
    }
    return ErrorWords::sentence(error.transferCause());
}

QString ParseError::message() const
{
    return failureText(*this);
}

QString failureDetail(const ParseError &error)
{
    const QString text = failureText(error);
    if (!error.underlying() || error.underlying()->description.isEmpty())
        return text;
    return text + QStringLiteral(" (") + error.underlying()->description + QLatin1Char(')');
}

QCoro::Task<Feed> fetch(QUrl feedURL, QUuid podcastID)
{
    const QByteArray userAgent = QStringLiteral("Zelto/1.0 (%1)").arg(BuildSettings::contactAddress()).toUtf8();
    auto result = co_await PodcastNetwork::shared().fetch(feedURL, userAgent, kMaxFeedBytes,
                                                          PodcastNetwork::BodyForm::pieces);
    if (auto *failure = std::get_if<TransferFailure>(&result))
        throw ParseError::networkError(*failure);
    // Whatever body came is parsed; the status only names why one that is
    // no feed failed.
    auto &fetched = std::get<PodcastNetwork::Fetched>(result);
    const QUrl baseURL = fetched.url;
    const int status = fetched.status;
    // The parse holds the body's only reference, so each piece goes once it is read.
    auto body = std::make_shared<QList<QByteArray>>(std::move(fetched.pieces));
    result = TransferFailure{};
    // The result comes back through a holder of its own: a future's copy of
    // it would be freed with the future's watcher, on this thread, and a
    // large feed's records take milliseconds to free. Made before the
    // co_await: g++ 12 destroys a moved init-capture twice when the lambda is
    // built inside a co_await expression.
    auto parsed = std::make_shared<std::optional<Feed>>();
    QFuture<void> parsing = QtConcurrent::run(userInitiatedPool(), [body, feedURL, podcastID, baseURL, parsed] {
        *parsed = parse(std::exchange(*body, {}), feedURL, podcastID, baseURL);
    });
    co_await parsing;
    if (!*parsed)
        throw status >= 400 ? ParseError::errorPage(status) : ParseError::invalidFeed();
    (*parsed)->sourceURL = baseURL;
    (*parsed)->podcast.sourceURL = baseURL;
    co_return std::move(**parsed);
}

} // namespace zelto::RSSParser
