#pragma once

class QQmlEngine;

namespace zelto {
class Library;
}

namespace zelto::bench {

// Opens the folder import's review sheet over the main window on a few
// made-up files, some of them already in the library. With `importing`, the
// import is started and held at its third file.
void showImportReview(QQmlEngine &engine, Library *library, bool importing = false);

} // namespace zelto::bench
