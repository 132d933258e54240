/*
 * Checks a JSON feed for a newer release. checkForUpdates starts a GET and aborts it past the size
 * cap, and finish turns the reply into Failed, UpToDate or UpdateAvailable through checkFinished.
 * canCheckForUpdatesChanged is emitted when a request starts and when it ends. Feed and page URLs
 * are accepted only with an http or https scheme and a host.
 */
#include "shell/Updater.h"

#include "BuildSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

namespace zelto {

namespace {

// The cap on a feed's body, 64 × 1024 = 65536 bytes, checked both while downloading and when
// reading.
constexpr qint64 maximumFeedBytes = 64 * 1024;

bool isWebURL(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
           && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

} // namespace

Updater::Updater(QObject *parent)
    : Updater(QUrl(BuildSettings::updateFeedURL()), QCoreApplication::applicationVersion(), parent)
{
}

// A feed URL that is not a web URL is stored as an empty URL.
Updater::Updater(QUrl feedURL, QString currentVersion, QObject *parent)
    : QObject(parent), m_feedURL(isWebURL(feedURL) ? std::move(feedURL) : QUrl()),
      m_currentVersion(std::move(currentVersion))
{
    // Redirects are followed only when they do not go from https to http.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

Updater::~Updater()
{
    if (m_reply)
        m_reply->abort();
}

void Updater::checkForUpdates()
{
    if (!canCheckForUpdates())
        return;
    QNetworkRequest request(m_feedURL);
    request.setTransferTimeout(30000);
    m_reply = m_network.get(request);
    Q_EMIT canCheckForUpdatesChanged();
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maximumFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void Updater::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    m_reply = nullptr;
    Q_EMIT canCheckForUpdatesChanged();

    const auto failed = [this] { Q_EMIT checkFinished(Outcome::Failed, {}, {}); };
    // The reply's final URL, after any redirects, must still be a web URL.
    if (reply->error() != QNetworkReply::NoError || !isWebURL(reply->url()))
        return failed();
    // Reading one byte past the cap shows whether the body went over it.
    const QByteArray body = reply->read(maximumFeedBytes + 1);
    if (body.size() > maximumFeedBytes)
        return failed();
    const QJsonObject feed = QJsonDocument::fromJson(body).object();
    const QString latest = feed.value(QStringLiteral("version")).toString();
    const QUrl page(feed.value(QStringLiteral("url")).toString());
    const QVersionNumber latestVersion = QVersionNumber::fromString(latest);
    if (latestVersion.isNull())
        return failed();
    // "1.2.0" is "1.2".
    if (latestVersion.normalized() <= QVersionNumber::fromString(m_currentVersion).normalized())
        return Q_EMIT checkFinished(Outcome::UpToDate, latest, {});
    // An up-to-date answer needs no page; only a newer version needs a valid one.
    if (!isWebURL(page))
        return failed();
    Q_EMIT checkFinished(Outcome::UpdateAvailable, latest, page);
}

void Updater::openDownloadPage(const QUrl &page)
{
    if (isWebURL(page))
        QDesktopServices::openUrl(page);
}

} // namespace zelto
