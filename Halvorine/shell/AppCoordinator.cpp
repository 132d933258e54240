#include "shell/AppCoordinator.h"

#include "shell/AppSettings.h"
#include "library/Library.h"

#include <QDir>
#include <QSettings>

namespace zelto {

AppCoordinator::AppCoordinator(AppSettings *settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    m_isOnboarded = m_settings->isOnboarded();
    if (m_isOnboarded) {
        if (const auto root = libraryRootURL())
            m_library = new Library(*root, this);
    }
}

AppCoordinator::~AppCoordinator() = default;

void AppCoordinator::completeOnboarding(const QUrl &libraryRoot, bool copyFiles)
{
    m_settings->setLibraryRootPath(libraryRoot.toLocalFile());
    m_settings->setCopyImportedFiles(copyFiles);
    m_settings->setIsOnboarded(true);
    QDir().mkpath(libraryRoot.toLocalFile());
    if (m_library)
        m_library->deleteLater();
    m_library = new Library(libraryRoot, this);
    Q_EMIT libraryChanged();
    if (!m_isOnboarded) {
        m_isOnboarded = true;
        Q_EMIT isOnboardedChanged();
    }
}

std::optional<QUrl> AppCoordinator::libraryRootFromText(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    QString path = text;
    if (path == QLatin1String("~"))
        path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    else if (QDir::isRelativePath(path))
        path = QDir::home().filePath(path);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

void AppCoordinator::completeOnboardingFromText(const QString &text, bool copyFiles)
{
    if (const auto root = libraryRootFromText(text))
        completeOnboarding(*root, copyFiles);
}

QString AppCoordinator::defaultLibraryPath()
{
    return QDir::home().filePath(QStringLiteral("Music/Halvorine"));
}

std::optional<QUrl> AppCoordinator::libraryRootURL()
{
    const QSettings settings(AppSettings::organization, AppSettings::application);
    const QVariant path = settings.value(QStringLiteral("libraryRootPath"));
    if (!path.isValid())
        return std::nullopt;
    return QUrl::fromLocalFile(path.toString());
}

} // namespace zelto
