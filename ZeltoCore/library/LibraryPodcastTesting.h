#pragma once

#include <functional>

// What the podcast operations' tests reach inside them with. Only tests include this.
namespace zelto::LibraryPodcasts::testing {

// Runs on the pool thread that works out a refresh's merge, before it starts,
// so a test can see the thread and change the library meanwhile.
extern std::function<void()> whileMergePlanned;

} // namespace zelto::LibraryPodcasts::testing
