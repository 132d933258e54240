#include "podcasts/fuzz/FeedFuzzEntry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

// Without clang's libFuzzer the fuzz entry runs over the stored corpus, every
// prefix of each input and each input with single bytes flipped.
TEST(FeedCorpus, ParserSurvivesTheCorpusAndItsMutations)
{
    const QDir corpus(QStringLiteral(ZELTO_FIXTURES_DIR "/podcasts/corpus"));
    const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray input = file.readAll();
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(input.constData());
        for (qsizetype length = 0; length <= input.size(); ++length)
            zelto::test::fuzzFeedParser(bytes, size_t(length));
        QByteArray flipped = input;
        for (qsizetype i = 0; i < flipped.size(); i += 5) {
            flipped[i] = char(flipped[i] ^ 0x5A);
            zelto::test::fuzzFeedParser(reinterpret_cast<const std::uint8_t *>(flipped.constData()), size_t(flipped.size()));
            flipped[i] = input[i];
        }
    }
}
