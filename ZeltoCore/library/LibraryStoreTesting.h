#pragma once

#include <QString>

#include <functional>

// What the store reading's tests reach inside it with. Only tests include this.
namespace zelto::LibraryStoreTesting {

// Called around every read of a store file at a start: before it with
// `read` false, after it (decoded or failed) with `read` true. A test
// changes the file here as another program would while it is read.
extern std::function<void(const QString &path, bool read)> aroundRead;

} // namespace zelto::LibraryStoreTesting
