/*
 * Replays each stored fuzz input, in file-name order, through an entry point: first every prefix
 * from empty to full length, then copies with one byte XORed with 0x5A at offsets 0, stride,
 * 2×stride and so on.
 */
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace zelto::test {

void runFuzzCorpus(const QString &folder, FuzzEntry entry, int flipStride)
{
    const QDir corpus(folder);
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(input.constData());
        for (qsizetype length = 0; length <= input.size(); ++length)
            entry(bytes, size_t(length));
        QByteArray flipped = input;
        for (qsizetype i = 0; i < flipped.size(); i += flipStride) {
            flipped[i] = char(flipped[i] ^ 0x5A);
            entry(reinterpret_cast<const std::uint8_t *>(flipped.constData()), size_t(flipped.size()));
            // Restoring the byte means each call carries exactly one flip; a 20-byte input with
            // stride 7 gives 21 prefix calls, then flips at 0, 7 and 14.
            flipped[i] = input[i];
        }
    }
}

} // namespace zelto::test
