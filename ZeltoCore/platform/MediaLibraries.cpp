/*
 * Loads the FFmpeg and Chromaprint shared libraries on demand and fills the function tables
 * declared in the header. Each accessor goes through loaded(). If a table is already published,
 * loaded() returns it at once. Otherwise, under one mutex, it opens each library with dlopen,
 * resolves every listed name with dlsym, and only then publishes a static table. A missing library
 * or function is logged and thrown as LoadError, and the slot stays empty so the next call tries
 * again.
 */
#include "platform/MediaLibraries.h"
#include "platform/MediaLibrariesTesting.h"

#include "ErrorWords.h"

#include <QLoggingCategory>

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace zelto::MediaLibraries {

namespace {

Q_LOGGING_CATEGORY(lcMedia, "zelto.media")

// The sonames the headers were written for: another major version has
// another ABI, so only these are ever opened.
constexpr const char *kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char *kSwresample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char *kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char *kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
constexpr const char *kChromaprint = "libchromaprint.so." AV_STRINGIFY(CHROMAPRINT_VERSION_MAJOR);

std::mutex loadMutex;
// Maps a soname to the file name to open in its place. It is read while loading, under loadMutex.
std::map<QByteArray, QByteArray> replacements;  // tests only
// These stay null until a load succeeds. They are stored with release and read with acquire, so a
// reader that sees the pointer also sees the filled table.
std::atomic<const FFmpeg *> loadedFFmpeg{nullptr};
std::atomic<const Chromaprint *> loadedChromaprint{nullptr};

QString loaderWords()
{
    const char *words = ::dlerror();
    return words ? QString::fromLocal8Bit(words) : QString();
}

LoadError logged(LoadError error)
{
    qCWarning(lcMedia).noquote() << "couldn’t load" << error.fileName() << error.function() << error.detail();
    return error;
}

// Opened for good: handles are never closed, so the tables stay valid for
// the life of the process.
struct SharedLibrary
{
    SharedLibrary(const char *soname, LoadError::Project project) : m_project(project)
    {
        const auto replaced = replacements.find(QByteArray(soname));
        m_fileName = replaced == replacements.end() ? QByteArray(soname) : replaced->second;
        // RTLD_NOW resolves all of the library's own symbols now, so an incomplete install fails
        // here instead of at a later call.
        m_handle = ::dlopen(m_fileName.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw logged(LoadError(LoadError::Kind::libraryNotLoaded, project, QString::fromLocal8Bit(m_fileName), {},
                                   loaderWords()));
    }

    template<typename Function>
    void resolve(Function &slot, const char *name) const
    {
        ::dlerror();
        // dlerror() was cleared just before this lookup, so loaderWords() describes this lookup
        // and not an earlier one.
        void *address = ::dlsym(m_handle, name);
        if (!address)
            throw logged(LoadError(LoadError::Kind::functionMissing, m_project, QString::fromLocal8Bit(m_fileName),
                                   QString::fromLatin1(name), loaderWords()));
        slot = reinterpret_cast<Function>(address);
    }

private:
    LoadError::Project m_project;
    QByteArray m_fileName;
    void *m_handle = nullptr;
};

// Expands to one resolve call per listed name and relies on locals named library and table in the
// functions below. For example, ZELTO_RESOLVE(av_free) looks up "av_free" and stores the result in
// table.av_free.
#define ZELTO_RESOLVE(name) library.resolve(table.name, #name);

void load(FFmpeg &table)
{
    constexpr auto project = LoadError::Project::ffmpeg;
    // Each one after those it needs, so a failure names the first missing one.
    {
        const SharedLibrary library(kAvutil, project);
        ZELTO_AVUTIL_FUNCTIONS(ZELTO_RESOLVE)
    }
    {
        const SharedLibrary library(kSwresample, project);
        ZELTO_SWRESAMPLE_FUNCTIONS(ZELTO_RESOLVE)
    }
    {
        const SharedLibrary library(kAvcodec, project);
        ZELTO_AVCODEC_FUNCTIONS(ZELTO_RESOLVE)
    }
    {
        const SharedLibrary library(kAvformat, project);
        ZELTO_AVFORMAT_FUNCTIONS(ZELTO_RESOLVE)
    }
}

void load(Chromaprint &table)
{
    const SharedLibrary library(kChromaprint, LoadError::Project::chromaprint);
    ZELTO_CHROMAPRINT_FUNCTIONS(ZELTO_RESOLVE)
}

#undef ZELTO_RESOLVE

template<typename Table>
const Table &loaded(std::atomic<const Table *> &slot, void (*afterLoad)(const Table &) = nullptr)
{
    // Fast path: once a table is published, no lock is taken.
    if (const Table *table = slot.load(std::memory_order_acquire))
        return *table;
    const std::lock_guard lock(loadMutex);
    // The slot is checked again under the lock, because another thread may have finished loading
    // while this one waited.
    if (const Table *table = slot.load(std::memory_order_relaxed))
        return *table;
    // The table is filled in a local first. If load() throws, the static table and the slot stay
    // untouched and nothing is published.
    Table fresh;
    load(fresh);
    // There is one static per table type, and a reload after replaceFiles() overwrites it in
    // place.
    static Table table;
    table = fresh;
    // This runs before the pointer is published, so no caller can use the table before this setup
    // is done.
    if (afterLoad)
        afterLoad(table);
    slot.store(&table, std::memory_order_release);
    return table;
}

QString projectName(LoadError::Project project)
{
    return project == LoadError::Project::ffmpeg ? QStringLiteral("FFmpeg") : QStringLiteral("Chromaprint");
}

QString whatFailed(const LoadError &error)
{
    return ErrorWords::libraryCause(projectName(error.project()), error.fileName(),
                                    error.kind() == LoadError::Kind::functionMissing ? error.function() : QString());
}

} // namespace

QString LoadError::cause() const
{
    return whatFailed(*this) + QStringLiteral("; ") + ErrorWords::libraryAdvice(projectName(m_project));
}

QString LoadError::message() const
{
    const QString unavailable = m_project == Project::ffmpeg ? QStringLiteral("Audio can’t be decoded or converted")
                                                             : QStringLiteral("Sounds can’t be compared");
    const QString advice = ErrorWords::sentence(ErrorWords::libraryAdvice(projectName(m_project)));
    return QStringLiteral("%1: %2. %3").arg(unavailable, whatFailed(*this), advice);
}

const FFmpeg &ffmpeg()
{
    return loaded<FFmpeg>(loadedFFmpeg, [](const FFmpeg &av) {
        // Failures reach callers as errors of their own; FFmpeg's chatter on
        // stderr would only be noise.
        av.av_log_set_level(AV_LOG_FATAL);
    });
}

const Chromaprint &chromaprint()
{
    return loaded<Chromaprint>(loadedChromaprint);
}

} // namespace zelto::MediaLibraries

namespace zelto::MediaLibrariesTesting {

void replaceFiles(std::map<QByteArray, QByteArray> replacements)
{
    const std::lock_guard lock(MediaLibraries::loadMutex);
    MediaLibraries::replacements = std::move(replacements);
    // The slots are cleared under the load lock, so the next ffmpeg() or chromaprint() call loads
    // again with the new names.
    MediaLibraries::loadedFFmpeg.store(nullptr);
    MediaLibraries::loadedChromaprint.store(nullptr);
}

} // namespace zelto::MediaLibrariesTesting
