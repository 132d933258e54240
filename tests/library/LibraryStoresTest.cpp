/*
 * Checks that a Library opened over a fresh app-data folder starts with every store empty. It also
 * checks that, once the library is destroyed, it has written no file or folder there.
 */
#include "library/Library.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

using namespace zelto;
using zelto::test::TempAppData;

TEST(LibraryStores, StartsEmptyWithoutFilesAndCreatesNone)
{
    TempAppData appData;
    {
        Library library(QUrl::fromLocalFile(appData.path(QStringLiteral("Music"))));
        EXPECT_TRUE(library.tracks().isEmpty());
        EXPECT_TRUE(library.playlists().isEmpty());
        EXPECT_TRUE(library.smartPlaylists().isEmpty());
        EXPECT_TRUE(library.deviceProfiles().isEmpty());
        EXPECT_TRUE(library.podcasts().isEmpty());
        EXPECT_TRUE(library.episodes().isEmpty());
        EXPECT_TRUE(library.downloadProgress().isEmpty());
    }
    // The library is destroyed when the inner block ends, so any file it wrote while open or on
    // closing would be listed here.
    EXPECT_TRUE(QDir(appData.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
