/*
 * Keeps an editable copy of one podcast's automatic download rule for QML. Setting the library or
 * the podcast id reloads that podcast from the library, and its stored rule is split into an
 * on/off switch and a working rule. choose() and setAutoEnabled() change only this copy. Only
 * save() writes the rule back, and it writes none while the switch is off.
 */
#include "podcasts/PodcastSyncSettings.h"

namespace zelto {

PodcastSyncSettings::PodcastSyncSettings(QObject *parent) : QObject(parent) { }

void PodcastSyncSettings::setLibrary(Library *library)
{
    if (library == m_library)
        return;
    m_library = library;
    load();
    Q_EMIT libraryChanged();
}

QString PodcastSyncSettings::podcastId() const
{
    // A null id reads as an empty string. Any other id is given without braces and in upper case,
    // so QML always sees one spelling.
    return m_podcast.id.isNull() ? QString() : m_podcast.id.toString(QUuid::WithoutBraces).toUpper();
}

void PodcastSyncSettings::setPodcastId(const QString &id)
{
    // Ids are compared after parsing, so the same id given again does not reload and does not
    // throw away unsaved choices.
    if (QUuid(id) == m_podcast.id)
        return;
    // The podcast is cleared first, so an id the library does not know keeps no title or rule from
    // the previous podcast.
    m_podcast = Podcast{};
    m_podcast.id = QUuid(id);
    load();
}

void PodcastSyncSettings::load()
{
    if (const Podcast *stored = m_library ? m_library->findPodcast(m_podcast.id) : nullptr)
        m_podcast = *stored;
    const PodcastAutoDownloadRule &stored = m_podcast.autoDownloadRule;
    m_autoEnabled = stored.kind != PodcastAutoDownloadRule::Kind::none;
    // A podcast whose rule is none opens switched off, and the working rule starts on latestN(3),
    // ready for when the switch is turned on.
    m_rule = m_autoEnabled ? stored : PodcastAutoDownloadRule::latestN(3);
    Q_EMIT podcastChanged();
    Q_EMIT ruleChanged();
}

void PodcastSyncSettings::setAutoEnabled(bool enabled)
{
    if (enabled == m_autoEnabled)
        return;
    m_autoEnabled = enabled;
    // autoEnabled shares the ruleChanged notification with ruleLabel, so this signal covers both.
    Q_EMIT ruleChanged();
}

QString PodcastSyncSettings::label(const PodcastAutoDownloadRule &rule)
{
    if (rule.kind == PodcastAutoDownloadRule::Kind::newerThan)
        return QStringLiteral("Newer than %1 days").arg(rule.value);
    // Every kind other than newerThan gets the "latest" wording: value 1 gives "Latest 1 episode",
    // and 3 gives "Latest 3 episodes".
    return QStringLiteral("Latest %1 %2").arg(rule.value).arg(rule.value == 1 ? u"episode" : u"episodes");
}

QString PodcastSyncSettings::labelFor(RuleKind kind, int value)
{
    return label(kind == RuleKind::NewerThan ? PodcastAutoDownloadRule::newerThan(value)
                                             : PodcastAutoDownloadRule::latestN(value));
}

void PodcastSyncSettings::choose(RuleKind kind, int value)
{
    m_rule = kind == RuleKind::NewerThan ? PodcastAutoDownloadRule::newerThan(value)
                                         : PodcastAutoDownloadRule::latestN(value);
    Q_EMIT ruleChanged();
}

void PodcastSyncSettings::save()
{
    if (m_library)
        m_library->setAutoDownloadRule(m_autoEnabled ? m_rule : PodcastAutoDownloadRule::none(), m_podcast);
}

} // namespace zelto
