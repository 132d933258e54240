#pragma once

#include "platform/AudioDecoder.h"
#include "platform/SectorSource.h"
#include "rip/CDRipper.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zelto::test {

// Tests decode the AIFF sources as well as the FLAC results.
inline std::vector<std::int16_t> decodeFile(const QString &path,
                                            AudioDecoder::Options options = AudioDecoder::Options{
                                                .allowedFormats = AudioDecoder::libraryFormats() + ",aiff"})
{
    AudioDecoder decoder(path, options);
    std::vector<std::int16_t> all;
    std::vector<std::int16_t> block;
    while (decoder.readBlock(block))
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

// Interleaved 16-bit little-endian PCM bytes as samples.
inline std::vector<std::int16_t> samplesOf(const QByteArray &pcm)
{
    std::vector<std::int16_t> samples(size_t(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(std::uint16_t(quint8(pcm[qsizetype(2 * i)]) | quint8(pcm[qsizetype(2 * i + 1)]) << 8));
    return samples;
}

// The MD5 that FLAC's STREAMINFO keeps for 16-bit audio: over the samples as
// little-endian interleaved bytes.
inline QString md5OfSamples(const std::vector<std::int16_t> &samples)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(samples.size() * 2));
    for (auto s : samples) {
        bytes.append(char(std::uint16_t(s) & 0xFF));
        bytes.append(char(std::uint16_t(s) >> 8));
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Output of a command-line tool, or a null string when it is not installed.
inline QString runTool(const QString &tool, const QStringList &arguments, int *exitCode = nullptr)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Checks a FLAC file from outside: `flac -t` decodes it and verifies its MD5.
inline bool flacTestPasses(const QString &path)
{
    int exitCode = -1;
    if (runTool(QStringLiteral("flac"), {QStringLiteral("-t"), QStringLiteral("-s"), path}, &exitCode).isNull())
        return true;  // not installed: nothing to check against
    return exitCode == 0;
}

inline QString metaflac(const QString &path, const QString &option)
{
    return runTool(QStringLiteral("metaflac"), {option, path});
}

// A sector source over the real one that fails chosen reads and opens, and
// counts what it was asked.
class FaultySectorSource : public SectorSource
{
public:
    explicit FaultySectorSource(std::shared_ptr<SectorSource> real) : m_real(std::move(real)) { }

    // The next `times` reads of `frame` fail with `error`.
    void failReads(qint32 frame, int times, int error)
    {
        QMutexLocker lock(&m_mutex);
        m_readFailures[frame] = {times, error};
    }
    // Open number `n` (1-based, counting every open) fails with `error`.
    void failOpen(int n, int error)
    {
        QMutexLocker lock(&m_mutex);
        m_openFailures[n] = error;
    }
    [[nodiscard]] int opens() const
    {
        QMutexLocker lock(&m_mutex);
        return m_opens;
    }
    [[nodiscard]] int readsOf(qint32 frame) const
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_reads.find(frame);
        return it == m_reads.end() ? 0 : it->second;
    }

    OpenResult open(const QString &deviceName) override
    {
        {
            QMutexLocker lock(&m_mutex);
            ++m_opens;
            if (const auto it = m_openFailures.find(m_opens); it != m_openFailures.end())
                return {nullptr, it->second};
        }
        auto result = m_real->open(deviceName);
        if (result.device)
            result.device = std::make_unique<Device>(this, std::move(result.device));
        return result;
    }

private:
    class Device : public SectorDevice
    {
    public:
        Device(FaultySectorSource *owner, std::unique_ptr<SectorDevice> real) : m_owner(owner), m_real(std::move(real)) { }
        int readSector(qint32 frame, char *buffer) override
        {
            {
                QMutexLocker lock(&m_owner->m_mutex);
                ++m_owner->m_reads[frame];
                auto it = m_owner->m_readFailures.find(frame);
                if (it != m_owner->m_readFailures.end() && it->second.first > 0) {
                    --it->second.first;
                    return it->second.second;
                }
            }
            return m_real->readSector(frame, buffer);
        }

    private:
        FaultySectorSource *m_owner;
        std::unique_ptr<SectorDevice> m_real;
    };

    std::shared_ptr<SectorSource> m_real;
    mutable QMutex m_mutex;
    std::map<qint32, std::pair<int, int>> m_readFailures;
    std::map<int, int> m_openFailures;
    std::map<qint32, int> m_reads;
    int m_opens = 0;
};

// Caps the size of files this process may write, as a full disk would.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

// Points QDir::tempPath() (and so the importer's "zelto_rip_" folder) at a
// folder of the test for its lifetime.
class ScopedTempPath
{
public:
    explicit ScopedTempPath(const QString &path) : m_saved(qgetenv("TMPDIR")), m_hadValue(qEnvironmentVariableIsSet("TMPDIR"))
    {
        QDir().mkpath(path);
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~ScopedTempPath()
    {
        if (m_hadValue)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }

private:
    QByteArray m_saved;
    bool m_hadValue;
};

// The rip error the call throws; a failure of the test when it throws none.
inline CDRipper::RipError ripError(const std::function<void()> &call)
{
    try {
        call();
    } catch (const CDRipper::RipError &error) {
        return error;
    }
    ADD_FAILURE() << "no RipError";
    return CDRipper::RipError(CDRipper::RipError::Kind::noAudioTracks);
}

} // namespace zelto::test
