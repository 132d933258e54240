#pragma once

#include "Error.h"
#include "metadata/DiscTOC.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace zelto {

class DiscRipStrategy;

namespace CDRipper {

// Handed to every rip progress callback, on the rip thread.
struct Progress
{
    qint64 trackNumber = 0;       // 1-based
    qint64 totalTracks = 0;
    double fractionComplete = 0;  // of the current track, 0...1

    bool operator==(const Progress &) const = default;
};

using ProgressCallback = std::function<void(const Progress &)>;

class RipError : public Error
{
public:
    enum class Kind {
        deviceOpenFailed,
        readFailed,
        noAudioTracks,
        audioReadFailed,
        encoderInitFailed,
        encoderWriteFailed,
        discChanged,  // the drive no longer holds the disc being ripped
    };

    explicit RipError(Kind kind) : m_kind(kind) { }
    static RipError deviceOpenFailed(int errnoValue);
    static RipError readFailed(int errnoValue, qint64 sector);
    // cause: why, as the end of a sentence (FlacEncoder::failureCause()).
    static RipError encoderInitFailed(QString cause, int errnoValue = 0);
    static RipError encoderWriteFailed(QString cause, int errnoValue = 0);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int errnoValue() const { return m_errno; }
    // Absolute frame (lead-in included) of the sector that failed.
    [[nodiscard]] qint64 sector() const { return m_sector; }
    [[nodiscard]] QString message() const override;

    bool operator==(const RipError &other) const
    {
        return m_kind == other.m_kind && m_errno == other.m_errno && m_sector == other.m_sector
            && m_cause == other.m_cause;
    }

private:
    Kind m_kind;
    int m_errno = 0;
    qint64 m_sector = 0;
    QString m_cause;
};

// Rips every track through the given strategy; its list and its error pass
// through unchanged.
QCoro::Task<QList<QUrl>> ripAllTracks(QString bsdName, DiscTOC toc, QUrl destination,
                                      std::shared_ptr<const DiscRipStrategy> strategy, ProgressCallback onProgress);

// "track01.flac" for index 0.
[[nodiscard]] QString trackFileName(qint64 trackIndex, const QString &suffix = QStringLiteral(".flac"));

// The message of any error a rip or an import can end with: the fixed text of
// our errors, the generic description of anything else.
[[nodiscard]] QString errorMessage(const std::exception_ptr &error);

} // namespace CDRipper

} // namespace zelto
