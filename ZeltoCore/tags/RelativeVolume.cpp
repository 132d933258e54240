#include "tags/RelativeVolume.h"

#include <taglib/relativevolumeframe.h>
#include <taglib/tbytevector.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelto::taglib {

namespace {

using Channel = TagLib::ID3v2::RelativeVolumeFrame::ChannelType;

// RVA stores each change as a fraction of 2^bits, by which the channel is
// raised or lowered (its increment bit); RVA2 stores decibels in steps of
// 1/512 in 16 signed bits, which a cut to silence rounds to the lowest.
short adjustmentIndex(bool increment, const TagLib::ByteVector &change, unsigned int bits)
{
    double value = 0;
    for (const char byte : change)
        value = value * 256 + static_cast<unsigned char>(byte);
    const double fraction = std::ldexp(value, -static_cast<int>(bits));
    const double factor = increment ? 1 + fraction : 1 - fraction;
    const double decibels = factor > 0 ? 20 * std::log10(factor) : -std::numeric_limits<double>::infinity();
    return static_cast<short>(std::clamp(std::round(decibels * 512), -32768.0, 32767.0));
}

} // namespace

TagLib::ID3v2::Frame *relativeVolumeFromVersion2(const TagLib::ByteVector &rva)
{
    if (rva.size() < 2)
        return nullptr;
    const auto flags = static_cast<unsigned char>(rva[0]);
    const auto bits = static_cast<unsigned int>(static_cast<unsigned char>(rva[1]));
    const unsigned int width = (bits + 7) / 8;
    if (bits == 0 || rva.size() < 2 + 2 * width)
        return nullptr;
    const auto field = [&rva, width](unsigned int n) { return rva.mid(2 + n * width, width); };
    // Bit 0 is the right channel, bit 1 the left; the right comes first.
    const short right = adjustmentIndex(flags & 0x01, field(0), bits);
    const short left = adjustmentIndex(flags & 0x02, field(1), bits);
    TagLib::ID3v2::RelativeVolumeFrame::PeakVolume rightPeak;
    TagLib::ID3v2::RelativeVolumeFrame::PeakVolume leftPeak;
    // The peaks are optional, and RVA2 states them the same way.
    if (rva.size() >= 2 + 4 * width) {
        rightPeak.bitsRepresentingPeak = static_cast<unsigned char>(bits);
        rightPeak.peakVolume = field(2);
        leftPeak.bitsRepresentingPeak = static_cast<unsigned char>(bits);
        leftPeak.peakVolume = field(3);
    }
    auto *frame = new TagLib::ID3v2::RelativeVolumeFrame;
    frame->setIdentification(TagLib::String());
    if (right == left && rightPeak.peakVolume == leftPeak.peakVolume) {
        frame->setVolumeAdjustmentIndex(right, Channel::MasterVolume);
        frame->setPeakVolume(rightPeak, Channel::MasterVolume);
    } else {
        frame->setVolumeAdjustmentIndex(right, Channel::FrontRight);
        frame->setPeakVolume(rightPeak, Channel::FrontRight);
        frame->setVolumeAdjustmentIndex(left, Channel::FrontLeft);
        frame->setPeakVolume(leftPeak, Channel::FrontLeft);
    }
    return frame;
}

} // namespace zelto::taglib
