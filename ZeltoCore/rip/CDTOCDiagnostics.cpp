/*
 * Turns a disc's raw table of contents into a text report for looking at a problem disc. The
 * string overload checks the device name, has MusicBrainzDiscLookup read the bytes and hands them
 * to the byte overload. That overload makes three passes over the same bytes: a table with one row
 * per 11-byte descriptor, the result of MusicBrainzDiscLookup::parseTOC, and a closing diagnosis.
 * The table pass also collects the lead-outs and data-track points that the diagnosis uses.
 */
#include "rip/CDTOCDiagnostics.h"

#include "metadata/MusicBrainzDiscLookup.h"
#include "platform/SectorSource.h"

#include <QStringList>

#include <vector>

namespace zelto::CDTOCDiagnostics {

namespace {

QString leftJustified(const QString &text, int width)
{
    // The last argument is false, so longer text is not cut off; it only widens that row.
    return text.leftJustified(width, QLatin1Char(' '), false);
}

template<typename Numbers>
QString listNotation(const Numbers &numbers)
{
    QStringList parts;
    for (const auto n : numbers)
        parts.append(QString::number(n));
    // For example {150, 20000} gives "[150, 20000]", and an empty list gives "[]".
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString report(const QString &bsdName)
{
    // Only a plain device name becomes a path below /dev.
    if (!isValidDeviceName(bsdName))
        throw MusicBrainzDiscLookup::LookupError(MusicBrainzDiscLookup::LookupError::Kind::tocReadFailed);
    return report(MusicBrainzDiscLookup::readRawTOC(bsdName));
}

QString report(const QByteArray &rawTOC)
{
    // Reads through quint8 so that bytes of 0x80 and above come out as 128 to 255, not as negative
    // values.
    const auto byte = [&](qsizetype i) { return int(quint8(rawTOC[i])); };
    // Four bytes are the header read below (length, first and last session), so anything shorter
    // ends the report here.
    if (rawTOC.size() < 4)
        return QStringLiteral("TOC too short (%1 bytes)").arg(rawTOC.size());

    // Big-endian 16-bit length that counts the two session bytes after it, so the descriptors take
    // headerLength - 2 bytes.
    const int headerLength = byte(0) << 8 | byte(1);
    QString text = QStringLiteral("Raw TOC: %1 bytes, header length=%2, sessions %3\u2013%4\n\n")
                       .arg(rawTOC.size())
                       .arg(headerLength)
                       .arg(byte(2))
                       .arg(byte(3));
    text += QStringLiteral("  idx  sess  ctrl       point            MSF        LBA      notes\n");
    text += QStringLiteral("  ---  ----  ---------  ---------------  ---------  -------  -----------------\n");

    std::vector<std::pair<int, qint64>> leadOuts;  // session, frame
    std::vector<int> dataTrackPoints;
    // At least 13 means room for one whole descriptor (2 + 11); a smaller value prints the header
    // rows with no descriptor rows.
    if (headerLength >= 13) {
        // For example, a header length of 35 gives (35 - 2) / 11 = 3 descriptors, at offsets 4, 15
        // and 26.
        const int descriptors = (headerLength - 2) / 11;
        for (int i = 0; i < descriptors; ++i) {
            const qsizetype at = 4 + 11 * qsizetype(i);
            // A header that claims more descriptors than the buffer holds stops at the last
            // complete one instead of reading past the end.
            if (rawTOC.size() < at + 11)
                break;
            const int session = byte(at);
            const int control = byte(at + 1) & 0x0F;
            const bool data = (byte(at + 1) & 0x04) != 0;
            const int point = byte(at + 3);
            const int minute = byte(at + 8);
            const int second = byte(at + 9);
            const int frameInSecond = byte(at + 10);
            // Minute, second and frame at 75 frames a second; for example 00:02:00 gives (0 * 60 +
            // 2) * 75 + 0 = 150.
            const qint64 frame = (qint64(minute) * 60 + second) * 75 + frameInSecond;

            const QString ctrlText = QString::asprintf("0x%02X ", control) + (data ? QStringLiteral("DATA ") : QStringLiteral("audio"));
            const QString msf = QString::asprintf("%02d:%02d:%02d", minute, second, frameInSecond);
            QString pointText;
            QString notes;
            if (point == 0xA0) {
                pointText = QStringLiteral("0xA0 first-trk");
            } else if (point == 0xA1) {
                pointText = QStringLiteral("0xA1 last-trk");
            } else if (point == 0xA2) {
                pointText = QStringLiteral("0xA2 LEAD-OUT");
                notes = QStringLiteral("lead-out of session %1").arg(session);
                // Kept in table order, so front() and back() below are the first and last lead-out
                // listed, not the smallest and largest.
                leadOuts.emplace_back(session, frame);
            } else if (point >= 1 && point <= 99) {
                pointText = QString::asprintf("%-2d  track", point);
                if (data) {
                    notes = QStringLiteral("\u26A0\uFE0F DATA track read as audio?");
                    dataTrackPoints.push_back(point);
                }
            } else {
                pointText = QString::asprintf("0x%02X", point);
            }
            text += QString::asprintf("  %3d  %4d  ", i, session) + leftJustified(ctrlText, 9) + QStringLiteral("  ")
                    + leftJustified(pointText, 15) + QStringLiteral("  ") + msf
                    + QString::asprintf("  %7lld  ", static_cast<long long>(frame)) + notes + QLatin1Char('\n');
        }
    }

    text += QStringLiteral("\nParser output (what will be ripped):\n");
    // Any std::exception from the parser becomes a single line, so one bad table still yields the
    // descriptor rows above it.
    try {
        const DiscTOC toc = MusicBrainzDiscLookup::parseTOC(rawTOC);
        text += QStringLiteral("  trackCount   = %1\n").arg(toc.trackCount);
        text += QStringLiteral("  trackOffsets = %1\n").arg(listNotation(toc.trackOffsets));
        text += QStringLiteral("  leadOut      = %1\n").arg(toc.leadOutOffset);
        text += QStringLiteral("  discID       = %1\n").arg(toc.discID);
    } catch (const std::exception &) {
        text += QStringLiteral("  (parser rejected this TOC)\n");
    }

    text += QStringLiteral("\nDiagnosis:\n");
    if (leadOuts.size() >= 2) {
        const qint64 first = leadOuts.front().second;
        const qint64 last = leadOuts.back().second;
        text += QStringLiteral("  \u2022 Multi-session disc (%1 lead-outs). Last audio track is bounded by\n")
                    .arg(leadOuts.size());
        // For example, lead-outs at 200000 and 211400 print a gap of 211400 - 200000 = 11400
        // sectors.
        text += QStringLiteral("    session-1 lead-out (%1), not session-2's (%2) \u2014 the\n").arg(first).arg(last);
        text += QStringLiteral("    %1-sector inter-session gap is excluded. \u2705\n").arg(last - first);
    }
    if (!dataTrackPoints.empty()) {
        text += QStringLiteral("  \u26A0 %1 data track(s) detected (point %2) and excluded from audio ripping. \u2705\n")
                    .arg(dataTrackPoints.size())
                    .arg(listNotation(dataTrackPoints));
    }
    // Shown only when neither note above was printed, so the Diagnosis section is never empty.
    if (leadOuts.size() < 2 && dataTrackPoints.empty())
        text += QStringLiteral("  \u2022 Single session, no data tracks \u2014 standard audio CD.\n");
    return text;
}

} // namespace zelto::CDTOCDiagnostics
