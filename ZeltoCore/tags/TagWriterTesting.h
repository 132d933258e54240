#pragma once

#include <functional>

// What TagWriter's tests reach inside it with. Only tests include this.
namespace zelto::TagWriter::testing {

// Runs just before a hard-linked file's bytes are written over, so a test can
// make that step fail.
extern std::function<void()> beforeWritingInPlace;
// Runs just before a proved copy is renamed over the file, so a test can
// write the file meanwhile as another program would.
extern std::function<void()> beforeReplacing;
// Runs after the last look at the file before the rename, so a test can
// write it where no look before the rename could see it.
extern std::function<void()> beforeRenaming;
// Makes the commit rename as on a file system that cannot swap two names.
extern bool withoutSwappingNames;

} // namespace zelto::TagWriter::testing
