#pragma once

#include "library/Library.h"

#include <QString>
#include <QTemporaryDir>

namespace zelto::test {

// A fresh application-data folder for one test. While it lives, the five
// store locations of Library point into a temporary folder laid out like the
// real one ("<root>/Halvorine/library.json", "<root>/Zelto/playlists.json",
// ...); the folders themselves are not created, as on a first run. The
// previous overrides come back and the folder is deleted when it goes.
// Create it before the Library and let the Library go first.
//
//     TempAppData appData;
//     appData.write("Zelto/playlists.json", "[]");
//     Library library(QUrl::fromLocalFile(appData.path("Music")));
class TempAppData
{
public:
    TempAppData();
    ~TempAppData();
    TempAppData(const TempAppData &) = delete;
    TempAppData &operator=(const TempAppData &) = delete;

    // The temporary root, or a path below it.
    [[nodiscard]] QString root() const { return m_dir.path(); }
    [[nodiscard]] QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Where a store lives in this folder.
    [[nodiscard]] static QString storePath(Library::Store store);

    // Writes a file below the root, creating its folders; for seeding stores.
    void write(const QString &relative, const QByteArray &content) const;
    // The whole content of a file below the root; empty when it is missing.
    [[nodiscard]] QByteArray read(const QString &relative) const;

private:
    QTemporaryDir m_dir;
    std::optional<QUrl> m_saved[Library::storeCount];
};

} // namespace zelto::test
