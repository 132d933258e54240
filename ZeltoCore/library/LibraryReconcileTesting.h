#pragma once

#include <QtGlobal>

#include <functional>

// What the reconcile's tests reach inside it with. Only tests include this.
namespace zelto::LibraryReconcileTesting {

// A Scan & Reconcile that changes at least this many records is applied
// whole, worked out off the window's thread (Library::stageReconcile).
extern qsizetype wholeFrom;

// Called on the window's thread just before such a reconcile is taken in; a
// test changes the library here as an edit or the watcher would meanwhile.
extern std::function<void()> beforeTakingIn;

} // namespace zelto::LibraryReconcileTesting
