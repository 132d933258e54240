#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QNetworkReply>

namespace zelto {

// Our small software updater: reads a JSON release feed
// ({"version": "1.2.0", "url": "https://…"}), compares the version with the
// running one and offers the download page. Without a feed address it can
// never check. GUI thread.
class Updater : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the updater")
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Capitalised for QML.
    enum class Outcome { UpToDate, UpdateAvailable, Failed };
    Q_ENUM(Outcome)

    // The feed at the build setting ZELTO_UPDATE_FEED_URL.
    explicit Updater(QObject *parent = nullptr);
    // An empty or non-http(s) feed address disables checks.
    Updater(QUrl feedURL, QString currentVersion, QObject *parent = nullptr);
    ~Updater() override;

    [[nodiscard]] bool canCheckForUpdates() const { return m_feedURL.isValid() && !m_reply; }
    [[nodiscard]] const QUrl &feedURL() const { return m_feedURL; }

    // One check; the answer comes as checkFinished. Does nothing while a
    // check runs or when checks are disabled.
    Q_INVOKABLE void checkForUpdates();
    // Opens a download page the feed named (http or https only).
    Q_INVOKABLE static void openDownloadPage(const QUrl &page);

Q_SIGNALS:
    void canCheckForUpdatesChanged();
    void checkFinished(zelto::Updater::Outcome outcome, const QString &latestVersion, const QUrl &downloadPage);

private:
    void finish(QNetworkReply *reply);

    QUrl m_feedURL;
    QString m_currentVersion;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
};

} // namespace zelto
