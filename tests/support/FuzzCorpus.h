#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace zelto::test {

using FuzzEntry = void (*)(const std::uint8_t *data, std::size_t size);

// Without clang's libFuzzer a fuzz entry runs over its stored corpus: every
// prefix of each input, and each input with single bytes flipped every
// `flipStride` bytes. Fails the running test when the folder holds no input.
void runFuzzCorpus(const QString &folder, FuzzEntry entry, int flipStride = 7);

} // namespace zelto::test
