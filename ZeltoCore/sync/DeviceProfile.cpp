/*
 * Converts the profile's enum values to the names they are stored under and back. Each toString
 * spells one value. The FromString functions search the matching all-values array for the value
 * whose name equals the text.
 */
#include "DeviceProfile.h"

namespace zelto {

namespace {
// Linear search over every value; the match is exact, so "MP3" gives nothing, nor does any text
// whose value is absent from the array.
template<typename E, size_t N>
std::optional<E> fromRaw(const std::array<E, N> &all, const QString &raw)
{
    for (E e : all) {
        if (toString(e) == raw)
            return e;
    }
    return std::nullopt;
}
} // namespace

QString toString(SyncScope scope)
{
    switch (scope) {
    case SyncScope::fullLibrary: return QStringLiteral("fullLibrary");
    case SyncScope::selectedPlaylists: return QStringLiteral("selectedPlaylists");
    }
    // Reached only for a value outside the named cases, which gets an empty string.
    return {};
}

QString toString(OutputFormat format)
{
    switch (format) {
    case OutputFormat::keepSource: return QStringLiteral("keepSource");
    case OutputFormat::mp3: return QStringLiteral("mp3");
    case OutputFormat::aac: return QStringLiteral("aac");
    }
    return {};
}

QString toString(FolderStructure structure)
{
    switch (structure) {
    case FolderStructure::artistAlbumTrack: return QStringLiteral("artistAlbumTrack");
    case FolderStructure::mirrorLibrary: return QStringLiteral("mirrorLibrary");
    case FolderStructure::flat: return QStringLiteral("flat");
    }
    return {};
}

std::optional<SyncScope> syncScopeFromString(const QString &raw) { return fromRaw(allSyncScopes, raw); }
std::optional<OutputFormat> outputFormatFromString(const QString &raw) { return fromRaw(allOutputFormats, raw); }
std::optional<FolderStructure> folderStructureFromString(const QString &raw)
{
    return fromRaw(allFolderStructures, raw);
}

} // namespace zelto
