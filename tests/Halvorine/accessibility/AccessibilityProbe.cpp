// What a screen reader sees of the window, through Qt's accessibility
// interfaces: the QML tests walk every screen with it. While it listens it
// asks about every object Qt reports, as a screen reader registered for
// events does, so an object reported while half destroyed crashes the test.
#include "library/Library.h"
#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/SectorSource.h"
#include "rip/CDRipController.h"
#include "rip/IOKitRipStrategy.h"
#include "shell/AppCoordinator.h"
#include "shell/ItemTeardownGuard.h"
#include "shell/ZeltoApp.h"
#include "support/CueBinWriter.h"
#include "support/LoopbackHttpServer.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace {

QStringList focusNames;
QStringList unnamedFocus;
int reportsAnswered = 0;

QString describe(QAccessibleInterface *iface);

// Reads what the AT-SPI bridge reads before it passes an event on.
void readLikeAScreenReader(QAccessibleEvent *event)
{
    QAccessibleInterface *iface = event->accessibleInterface();
    if (!iface || !iface->isValid())
        return;
    (void)iface->role();
    (void)iface->state();
    const QString name = iface->text(QAccessible::Name);
    (void)iface->text(QAccessible::Description);
    (void)iface->childCount();
    for (QAccessibleInterface *up = iface->parent(); up; up = up->parent()) {
        (void)up->role();
        (void)up->indexOfChild(iface);
        iface = up;
    }
    if (event->type() == QAccessible::Focus) {
        focusNames.append(name);
        if (name.trimmed().isEmpty())
            unnamedFocus.append(describe(event->accessibleInterface()));
    }
    ++reportsAnswered;
}

QString describe(QAccessibleInterface *iface)
{
    QString what = QStringLiteral("%1 \"%2\"").arg(qAccessibleRoleString(iface->role()), iface->text(QAccessible::Name));
    if (QObject *object = iface->object()) {
        what += QLatin1Char(' ') + QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty())
            what += QLatin1Char(' ') + object->objectName();
        for (QObject *up = object->parent(); up; up = up->parent()) {
            if (!up->objectName().isEmpty()) {
                what += QStringLiteral(" in ") + up->objectName();
                break;
            }
        }
    }
    return what;
}

bool isListRole(QAccessible::Role role)
{
    return role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree;
}

bool isRowRole(QAccessible::Role role)
{
    return role == QAccessible::ListItem || role == QAccessible::Row || role == QAccessible::Cell
           || role == QAccessible::TreeItem || role == QAccessible::Button || role == QAccessible::PageTab
           || role == QAccessible::RadioButton;
}

// A named row anywhere below a list: a delegate may wrap its row in plain items.
bool hasNamedRow(QAccessibleInterface *iface, int depth = 0)
{
    for (int i = 0; i < iface->childCount() && depth < 4; ++i) {
        QAccessibleInterface *child = iface->child(i);
        if (!child || child->state().invisible)
            continue;
        if (isRowRole(child->role()) && !child->text(QAccessible::Name).trimmed().isEmpty())
            return true;
        if (hasNamedRow(child, depth + 1))
            return true;
    }
    return false;
}

} // namespace

class AccessibilityProbe : public QObject
{
    Q_OBJECT

public:
    // Accessibility on, as when a screen reader runs, and every report read.
    Q_INVOKABLE void listen()
    {
        QAccessible::installUpdateHandler(&readLikeAScreenReader);
        QAccessible::setActive(true);
    }
    Q_INVOKABLE bool active() const { return QAccessible::isActive(); }
    // What the application does as it quits (the runner tears its engine
    // down without quitting).
    Q_INVOKABLE void endOfSession() const { zelto::ItemTeardownGuard::endOfSession(); }
    Q_INVOKABLE QString lastFocus() const { return focusNames.isEmpty() ? QString() : focusNames.constLast(); }
    // Every name focus moves announced, oldest first.
    Q_INVOKABLE QStringList focusHistory() const { return focusNames; }
    Q_INVOKABLE int reports() const { return reportsAnswered; }
    // What focus moved to with no name to say (a screen reader says
    // "panel" or nothing at all).
    Q_INVOKABLE QStringList unnamedFocusMoves() const { return unnamedFocus; }
    // What a screen reader says of a combo box's choice: the text of the
    // field inside it.
    Q_INVOKABLE QString comboValue(QObject *comboBox) const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(comboBox);
        for (int i = 0; iface && i < iface->childCount(); ++i) {
            QAccessibleInterface *child = iface->child(i);
            if (!child)
                continue;
            if (child->role() == QAccessible::EditableText)
                return child->text(QAccessible::Value);
            if (child->role() == QAccessible::StaticText)
                return child->text(QAccessible::Name);
        }
        return {};
    }
    // A checked state as a screen reader hears it.
    Q_INVOKABLE bool checked(QObject *item) const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface && iface->state().checked;
    }

    // MusicBrainz on a loopback server: two editions of every disc and
    // three for an album re-fetch. Covers are refused.
    Q_INVOKABLE void serveOnlineServices()
    {
        m_server = std::make_unique<zelto::test::LoopbackHttpServer>();
        const QByteArray base = m_server->baseUrl().toString().toUtf8();
        qputenv("ZELTO_MUSICBRAINZ_BASE", base);
        qputenv("ZELTO_COVERART_BASE", base + "/caa");
        qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
        using Reply = zelto::test::LoopbackHttpServer::Reply;
        m_server->setReply(QStringLiteral("/ws/2/release"), Reply::json(releaseSearch()));
        if (!m_toc.discID.isEmpty())
            m_server->setReply(QStringLiteral("/ws/2/discid/") + m_toc.discID, Reply::json(discReply(m_toc.discID)));
        m_server->setHandler([](const auto &) { return Reply::withStatus(404); });
    }
    // Every drive reads a three-track disc image through the real reader.
    // Before the main window is made: each window makes its rip controller.
    Q_INVOKABLE void useDiscImage()
    {
        zelto::test::CueBinWriter writer;
        for (int seed : {1, 2, 3})
            writer.addTrack(zelto::test::CueBinWriter::patternAudio(40, seed));
        const zelto::test::CueBinWriter::Image image = writer.write(m_images.path(), QStringLiteral("disc"));
        m_toc = zelto::MusicBrainzDiscLookup::readTOCFromImage(image.cuePath);
        const QString cue = image.cuePath;
        const auto resolve = [cue](const QString &) { return cue; };
        zelto::CDRipController::setApplicationServices(zelto::CDRipController::Services{
            [resolve](const QString &name) { return zelto::MusicBrainzDiscLookup::readTOCFromImage(resolve(name)); },
            [resolve](zelto::RipStrategyKind) -> std::shared_ptr<const zelto::DiscRipStrategy> {
                auto source = std::make_shared<zelto::CdioSectorSource>(resolve);
                return std::make_shared<zelto::IOKitRipStrategy>(source, [](double) {});
            }});
    }
    Q_INVOKABLE void stopUsingDiscImage() { zelto::CDRipController::setApplicationServices(std::nullopt); }

    // What a person cannot use without seeing: a shown control that takes
    // the keyboard or a press but has no name, and a shown list or table
    // with rows whose rows are not exposed with their text.
    Q_INVOKABLE QStringList problems(QObject *windowOrItem) const
    {
        QStringList found;
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(windowOrItem);
        if (!root)
            return {QStringLiteral("no accessible interface")};
        QSet<QAccessibleInterface *> seen;
        walk(root, found, seen);
        return found;
    }
    // The named controls and rows, in the tree's order, for a test to look
    // a name up.
    Q_INVOKABLE QStringList names(QObject *windowOrItem) const
    {
        QStringList result;
        std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *iface) {
            if (iface->state().invisible)
                return;
            const QString name = iface->text(QAccessible::Name);
            if (!name.isEmpty())
                result.append(qAccessibleRoleString(iface->role()) + QStringLiteral(": ") + name);
            for (int i = 0; i < iface->childCount(); ++i) {
                if (QAccessibleInterface *child = iface->child(i))
                    visit(child);
            }
        };
        if (QAccessibleInterface *root = QAccessible::queryAccessibleInterface(windowOrItem))
            visit(root);
        return result;
    }
    // The role a screen reader hears for an item.
    Q_INVOKABLE QString role(QObject *item) const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface ? QString::fromLatin1(qAccessibleRoleString(iface->role())) : QString();
    }
    Q_INVOKABLE QString name(QObject *item) const
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        return iface ? iface->text(QAccessible::Name) : QString();
    }

    Q_INVOKABLE QString addPodcast(const QString &title, const QStringList &episodes) const
    {
        zelto::Library *library = zelto::ZeltoApp::instance()->coordinator()->library();
        zelto::Podcast podcast;
        podcast.id = QUuid::createUuid();
        podcast.title = title;
        podcast.feedURL = QUrl(QStringLiteral("https://feeds.invalid/") + podcast.id.toString(QUuid::WithoutBraces));
        QList<zelto::Podcast> podcasts = library->podcasts();
        podcasts.append(podcast);
        library->setPodcasts(podcasts);
        QList<zelto::Episode> made;
        int state = 0;
        for (const QString &episodeTitle : episodes) {
            zelto::Episode episode;
            episode.id = QUuid::createUuid();
            episode.podcastID = podcast.id;
            episode.title = episodeTitle;
            episode.publishDate = 790000000.0 + made.size() * 86400.0;
            episode.duration = 1865;
            episode.remoteURL = QUrl(QStringLiteral("https://feeds.invalid/") + episode.id.toString(QUuid::WithoutBraces)
                                     + QStringLiteral(".mp3"));
            // Each state shows its own button.
            episode.downloadState = zelto::DownloadState(state++ % 4);
            made.append(episode);
        }
        library->addEpisodes(made);
        return podcast.id.toString(QUuid::WithoutBraces).toUpper();
    }

private:
    static QByteArray releaseSearch()
    {
        QJsonArray releases;
        for (const auto &[id, date, note] : {std::tuple{"1", "1999-02-03", ""}, std::tuple{"2", "2014-05-19", "deluxe"},
                                             std::tuple{"3", "", ""}}) {
            QJsonObject release{{"id", QStringLiteral("11111111-1111-4111-8111-11111111111") + id},
                                {"title", "Album"},
                                {"artist-credit", QJsonArray{QJsonObject{{"artist", QJsonObject{{"name", "Artist"}}}}}},
                                {"media", QJsonArray{QJsonObject{{"position", 1}, {"track-count", 2}}}}};
            if (*date)
                release.insert("date", date);
            if (*note)
                release.insert("disambiguation", note);
            releases.append(release);
        }
        return QJsonDocument(QJsonObject{{"releases", releases}}).toJson(QJsonDocument::Compact);
    }
    static QByteArray discReply(const QString &discID)
    {
        QJsonArray releases;
        for (const auto &[id, status, date] : {std::tuple{"official", "Official", "2014-03-10"},
                                               std::tuple{"promo", "Promotion", "2016-09-02"}}) {
            QJsonArray tracks;
            for (int i = 0; i < 3; ++i) {
                tracks.append(QJsonObject{{"number", QString::number(i + 1)},
                                          {"recording", QJsonObject{{"id", QStringLiteral("%1-%2").arg(id).arg(i)},
                                                                    {"title", QStringLiteral("Song %1").arg(i + 1)},
                                                                    {"length", 150000}}}});
            }
            releases.append(QJsonObject{
                {"id", id},
                {"title", "Disc Album"},
                {"date", date},
                {"status", status},
                {"artist-credit", QJsonArray{QJsonObject{{"name", "Disc Artist"},
                                                         {"artist", QJsonObject{{"name", "Disc Artist"}}}}}},
                {"media", QJsonArray{QJsonObject{{"position", 1},
                                                 {"discs", QJsonArray{QJsonObject{{"id", discID}}}},
                                                 {"tracks", tracks}}}}});
        }
        return QJsonDocument(QJsonObject{{"releases", releases}}).toJson(QJsonDocument::Compact);
    }

    std::unique_ptr<zelto::test::LoopbackHttpServer> m_server;
    QTemporaryDir m_images;
    zelto::DiscTOC m_toc;

    static void walk(QAccessibleInterface *iface, QStringList &found, QSet<QAccessibleInterface *> &seen)
    {
        if (!iface || seen.contains(iface))
            return;
        seen.insert(iface);
        const QAccessible::State state = iface->state();
        if (state.invisible)
            return;
        const QAccessible::Role role = iface->role();
        // Scroll bars are the pointer's (the keyboard scrolls their list);
        // an empty text has nothing to read.
        if (role == QAccessible::ScrollBar
            || (role == QAccessible::StaticText && iface->text(QAccessible::Name).isEmpty()))
            return;
        const bool pressable = role == QAccessible::Button || role == QAccessible::CheckBox
                               || role == QAccessible::RadioButton || role == QAccessible::ComboBox
                               || role == QAccessible::EditableText || role == QAccessible::PageTab
                               || role == QAccessible::ButtonMenu || role == QAccessible::Slider
                               || role == QAccessible::SpinBox;
        const bool enabled = !state.disabled;
        if ((state.focusable || (pressable && enabled)) && iface->text(QAccessible::Name).trimmed().isEmpty())
            found.append(QStringLiteral("unnamed ") + describe(iface));
        if (state.focusable && (role == QAccessible::Client || role == QAccessible::NoRole))
            found.append(QStringLiteral("no role ") + describe(iface));
        if (isListRole(role)) {
            const QObject *object = iface->object();
            const int count = object ? object->property("count").toInt() : 0;
            if (count > 0 && !hasNamedRow(iface))
                found.append(QStringLiteral("rows not exposed ") + describe(iface));
        }
        for (int i = 0; i < iface->childCount(); ++i)
            walk(iface->child(i), found, seen);
    }
};

static void registerAccessibilityProbe()
{
    qmlRegisterSingletonType<AccessibilityProbe>("ZeltoTest", 1, 0, "AccessibilityProbe",
                                                 [](QQmlEngine *, QJSEngine *) -> QObject * { return new AccessibilityProbe; });
}
Q_COREAPP_STARTUP_FUNCTION(registerAccessibilityProbe)

#include "AccessibilityProbe.moc"
