#pragma once

#include <functional>

// What TagWriter's tests reach inside it with. Only tests include this.
namespace zelto::TagWriter::testing {

// Runs just before a hard-linked file's bytes are written over, so a test can
// make that step fail.
extern std::function<void()> beforeWritingInPlace;

} // namespace zelto::TagWriter::testing
