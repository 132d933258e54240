/*
 * Reads and writes the user's preferences through one QSettings, either the platform store named
 * by organization and application or a given INI file. Each getter reads the raw value and
 * normalises it, so an absent, mistyped or unlisted value reads as a fixed default. Setters with
 * fixed choices refuse anything else, then go through write, which reads the getter, calls store
 * and emits the change signal only if the getter now reads differently. store skips setValue when
 * the key already holds an equal value of the same type. Window layout and column widths sit under
 * their own key prefixes, with no signals, and are read back only when every entry is a usable
 * number.
 */
#include "shell/AppSettings.h"

#include "rip/RipStrategyKind.h"
#include "sync/DeviceProfile.h"

#include <QJSValue>

#include <cmath>

namespace zelto {

namespace {

// Key names in the store; renaming one leaves anything kept under the old name unread.
const QString keyIsOnboarded = QStringLiteral("isOnboarded");
const QString keyLibraryRootPath = QStringLiteral("libraryRootPath");
const QString keyCopyImportedFiles = QStringLiteral("copyImportedFiles");
const QString keyDefaultOutputFormat = QStringLiteral("defaultOutputFormat");
const QString keyDefaultBitrate = QStringLiteral("defaultBitrate");
const QString keyRipStrategy = QStringLiteral("ripStrategy");
const QString keyDefaultFolderStructure = QStringLiteral("defaultFolderStructure");
const QString keyDefaultSyncPlaylists = QStringLiteral("defaultSyncPlaylists");
const QString keyDefaultSyncPodcasts = QStringLiteral("defaultSyncPodcasts");
const QString keyMusicViewMode = QStringLiteral("musicViewMode");
const QString keyLastImportFolder = QStringLiteral("lastImportFolder");
// The only two view modes; any other stored text reads as Albums.
const QString musicSongs = QStringLiteral("Songs");
const QString musicAlbums = QStringLiteral("Albums");

// A stored Bool may come back as the text "true"/"false" from the file.
bool readBool(const QSettings &settings, const QString &key, bool fallback)
{
    const QVariant value = settings.value(key);
    // An absent key is invalid here and takes the fallback.
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    // Any other text, such as "1" or "True", also reads as the fallback.
    return fallback;
}

} // namespace

AppSettings::AppSettings(QObject *parent) : QObject(parent), m_settings(organization, application) { }

AppSettings::AppSettings(const QString &iniFile, QObject *parent)
    : QObject(parent), m_settings(iniFile, QSettings::IniFormat)
{
}

// Compares what the getter reads, not raw values: setting the bitrate to 320 when nothing is
// stored writes the key, but before and after both read 320, so no signal fires.
template<typename Getter, typename Signal>
void AppSettings::write(const QString &key, const QVariant &value, Getter getter, Signal changed)
{
    const auto before = (this->*getter)();
    store(key, value);
    if (before != (this->*getter)())
        Q_EMIT(this->*changed)();
}

bool AppSettings::isOnboarded() const
{
    return readBool(m_settings, keyIsOnboarded, false);
}

QString AppSettings::libraryRootPath() const
{
    return m_settings.value(keyLibraryRootPath).toString();
}

bool AppSettings::hasLibraryRootPath() const
{
    // Tells a stored empty path apart from a key never set, which libraryRootPath cannot, since
    // both read as empty text.
    return m_settings.value(keyLibraryRootPath).isValid();
}

bool AppSettings::copyImportedFiles() const
{
    return readBool(m_settings, keyCopyImportedFiles, false);
}

QString AppSettings::defaultOutputFormat() const
{
    const QString raw = m_settings.value(keyDefaultOutputFormat).toString();
    // Returns the stored text itself once it parses; absent or unknown text reads as keepSource's
    // text.
    return outputFormatFromString(raw) ? raw : toString(OutputFormat::keepSource);
}

int AppSettings::defaultBitrate() const
{
    bool ok = false;
    // Text such as "256" from an INI file converts; 160 converts but is not listed, so it reads as
    // 320.
    const int kbps = m_settings.value(keyDefaultBitrate).toInt(&ok);
    return ok && bitrateOptions().contains(kbps) ? kbps : 320;
}

QString AppSettings::ripStrategy() const
{
    // Goes through the static reader, so the text comes from the parsed kind rather than from
    // m_settings.
    return toString(storedRipStrategy());
}

RipStrategyKind AppSettings::storedRipStrategy()
{
    // Static, so it opens its own QSettings on organization and application instead of using
    // m_settings.
    const QSettings settings(organization, application);
    return ripStrategyFromSetting(settings.value(QStringLiteral("ripStrategy")));
}

QString AppSettings::defaultFolderStructure() const
{
    const QString raw = m_settings.value(keyDefaultFolderStructure).toString();
    return folderStructureFromString(raw) ? raw : toString(FolderStructure::artistAlbumTrack);
}

bool AppSettings::defaultSyncPlaylists() const
{
    return readBool(m_settings, keyDefaultSyncPlaylists, true);
}

bool AppSettings::defaultSyncPodcasts() const
{
    return readBool(m_settings, keyDefaultSyncPodcasts, true);
}

QString AppSettings::musicViewMode() const
{
    // Only an exact "Songs" matches; absent or any other text gives "Albums".
    return m_settings.value(keyMusicViewMode).toString() == musicSongs ? musicSongs : musicAlbums;
}

void AppSettings::setIsOnboarded(bool value)
{
    write(keyIsOnboarded, value, &AppSettings::isOnboarded, &AppSettings::isOnboardedChanged);
}

void AppSettings::setLibraryRootPath(const QString &path)
{
    // The property has no WRITE, so only C++ sets the path; the signal still updates QML bindings.
    write(keyLibraryRootPath, path, &AppSettings::libraryRootPath, &AppSettings::libraryRootPathChanged);
}

void AppSettings::setCopyImportedFiles(bool value)
{
    write(keyCopyImportedFiles, value, &AppSettings::copyImportedFiles, &AppSettings::copyImportedFilesChanged);
}

void AppSettings::setDefaultOutputFormat(const QString &raw)
{
    // Unknown text is dropped without a write or a signal.
    if (outputFormatFromString(raw))
        write(keyDefaultOutputFormat, raw, &AppSettings::defaultOutputFormat, &AppSettings::defaultOutputFormatChanged);
}

void AppSettings::setDefaultBitrate(int kbps)
{
    if (bitrateOptions().contains(kbps))
        write(keyDefaultBitrate, kbps, &AppSettings::defaultBitrate, &AppSettings::defaultBitrateChanged);
}

void AppSettings::setRipStrategy(const QString &raw)
{
    // The raw text is stored as given; the signal follows what the parsed kind reads back as.
    if (ripStrategyKindFromString(raw))
        write(keyRipStrategy, raw, &AppSettings::ripStrategy, &AppSettings::ripStrategyChanged);
}

void AppSettings::setDefaultFolderStructure(const QString &raw)
{
    if (folderStructureFromString(raw))
        write(keyDefaultFolderStructure, raw, &AppSettings::defaultFolderStructure,
              &AppSettings::defaultFolderStructureChanged);
}

void AppSettings::setDefaultSyncPlaylists(bool value)
{
    write(keyDefaultSyncPlaylists, value, &AppSettings::defaultSyncPlaylists,
          &AppSettings::defaultSyncPlaylistsChanged);
}

void AppSettings::setDefaultSyncPodcasts(bool value)
{
    write(keyDefaultSyncPodcasts, value, &AppSettings::defaultSyncPodcasts, &AppSettings::defaultSyncPodcastsChanged);
}

void AppSettings::setMusicViewMode(const QString &raw)
{
    if (raw == musicSongs || raw == musicAlbums)
        write(keyMusicViewMode, raw, &AppSettings::musicViewMode, &AppSettings::musicViewModeChanged);
}

QString AppSettings::lastImportFolder() const
{
    return m_settings.value(keyLastImportFolder).toString();
}

void AppSettings::setLastImportFolder(const QString &path)
{
    // Stored without going through write: there is no property or signal for this value.
    store(keyLastImportFolder, path);
}

void AppSettings::sync()
{
    m_settings.sync();
}

void AppSettings::store(const QString &key, const QVariant &value)
{
    // The type must match as well as the value: once an INI file is read back, true comes back as
    // the text "true", so storing the bool true writes the key again.
    const QVariant stored = m_settings.value(key);
    if (stored.isValid() && stored.metaType() == value.metaType() && stored == value)
        return;
    m_settings.setValue(key, value);
}

QVariant AppSettings::windowLayout(const QString &key) const
{
    // Every layout key is grouped under this prefix, apart from the preferences.
    return m_settings.value(QStringLiteral("windowLayout/") + key);
}

void AppSettings::setWindowLayout(const QString &key, const QVariant &value)
{
    // A JavaScript array or object arrives as a QJSValue, which QSettings
    // cannot store: it is written as an opaque blob and reads back as nothing.
    // Keep it as the plain lists, numbers and strings it holds.
    const QVariant plain =
        value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
    // An unchanged value is not written again, since store compares first.
    store(QStringLiteral("windowLayout/") + key, plain);
}

QList<double> AppSettings::windowLayoutNumbers(const QString &key) const
{
    QList<double> numbers;
    // A value that is not a list reads as an empty list, giving no numbers.
    const QVariantList stored = windowLayout(key).toList();
    for (const QVariant &entry : stored) {
        bool ok = false;
        // Entries kept as text, such as "0.3", still convert here.
        const double number = entry.toDouble(&ok);
        // One bad entry discards them all: [0.3, "abc"] gives an empty list.
        if (!ok || !std::isfinite(number))
            return {};
        numbers.append(number);
    }
    return numbers;
}

QList<qreal> AppSettings::columnWidths(const QString &screen) const
{
    // Written as a list of number texts; anything else (an older binary
    // value, a hand edit) reads as never stored.
    const QStringList texts = m_settings.value(QStringLiteral("columnWidths/") + screen).toStringList();
    QList<qreal> widths;
    for (const QString &text : texts) {
        bool ok = false;
        // Widths are read only within 0 to 100000; ["200", "-5"] gives an empty list.
        const double width = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(width) || width < 0 || width > 100000)
            return {};
        widths.append(width);
    }
    return widths;
}

void AppSettings::setColumnWidths(const QString &screen, const QList<qreal> &widths)
{
    QStringList texts;
    for (const qreal width : widths) {
        // Any negative or non-finite width cancels the whole write and leaves the earlier widths
        // in place.
        if (!std::isfinite(width) || width < 0)
            return;
        // Stored as whole-number text: 240.6 is written as "241".
        texts.append(QString::number(qRound(width)));
    }
    store(QStringLiteral("columnWidths/") + screen, texts);
}

} // namespace zelto
