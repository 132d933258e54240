#pragma once

#include "library/Library.h"
#include "podcasts/Podcast.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace zelto {

// The automatic download sheet's working copy of one podcast's rule, stored
// only by save(). A stored "none" opens switched off on "Latest 3"; a stored
// rule the menu does not offer is kept as it is.
class PodcastSyncSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zelto::Library *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString podcastId READ podcastId WRITE setPodcastId NOTIFY podcastChanged)
    Q_PROPERTY(QString podcastTitle READ podcastTitle NOTIFY podcastChanged)
    Q_PROPERTY(bool autoEnabled READ autoEnabled WRITE setAutoEnabled NOTIFY ruleChanged)
    Q_PROPERTY(QString ruleLabel READ ruleLabel NOTIFY ruleChanged)

public:
    enum class RuleKind { LatestN, NewerThan };
    Q_ENUM(RuleKind)

    explicit PodcastSyncSettings(QObject *parent = nullptr);

    [[nodiscard]] Library *library() const { return m_library; }
    void setLibrary(Library *library);
    [[nodiscard]] QString podcastId() const;
    void setPodcastId(const QString &id);
    [[nodiscard]] QString podcastTitle() const { return m_podcast.title; }
    [[nodiscard]] bool autoEnabled() const { return m_autoEnabled; }
    void setAutoEnabled(bool enabled);
    [[nodiscard]] QString ruleLabel() const { return label(m_rule); }
    [[nodiscard]] const PodcastAutoDownloadRule &workingRule() const { return m_rule; }

    [[nodiscard]] static QString label(const PodcastAutoDownloadRule &rule);
    Q_INVOKABLE static QString labelFor(zelto::PodcastSyncSettings::RuleKind kind, int value);
    Q_INVOKABLE void choose(zelto::PodcastSyncSettings::RuleKind kind, int value);
    // Stores the rule (none while switched off).
    Q_INVOKABLE void save();

Q_SIGNALS:
    void libraryChanged();
    void podcastChanged();
    void ruleChanged();

private:
    void load();

    QPointer<Library> m_library;
    Podcast m_podcast;
    bool m_autoEnabled = false;
    PodcastAutoDownloadRule m_rule = PodcastAutoDownloadRule::latestN(3);
};

} // namespace zelto
