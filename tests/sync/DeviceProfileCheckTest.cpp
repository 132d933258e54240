/*
 * Tests DeviceProfileCheck::problem against a table of edits, each expected to be accepted or
 * refused. Every case starts from the world's profile rooted at the device folder, with the device
 * and a sibling listed as removable mounts. The mount table holds the root, device and sibling,
 * and the known profiles hold the profile itself. Each edit then changes the profile or its
 * surroundings, and the marker, links and folders a case leaves on the volume are removed before
 * the next.
 */
#include "sync/DeviceProfileCheck.h"
#include "sync/SyncTestSupport.h"
#include "sync/ZeltoDeviceFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace zelto;
using zelto::test::numberedId;
using zelto::test::SyncWorld;

namespace {

// The mount entry has fixed device numbers, file system and source; only the path varies between
// calls.
MountEntry mountAt(const QString &path)
{
    return MountEntry{8, 17, path, QStringLiteral("vfat"), QStringLiteral("/dev/sdz1")};
}

} // namespace

// The editor's whole check: the sync's own refusals plus where the device
// lies. The device folder stands in for a mounted removable volume.
TEST(DeviceProfileCheck, EditorRefusesEveryRootAndFolderASyncCouldNotOwn)
{
    SyncWorld world;
    const QString device = world.device();
    // A second volume root, listed as removable and mounted in every case, for the other profile
    // to stand on.
    const QString sibling = world.temp("PLAYER2");
    QDir().mkpath(sibling);
    QDir().mkpath(world.devicePath("Sub"));
    QDir().mkpath(world.temp("Elsewhere"));
    // A real folder below the home folder; its case mounts it and lists it as removable, so only
    // its place under home can cause the refusal.
    QTemporaryDir insideHome(QDir::homePath() + QStringLiteral("/.zelto-check-XXXXXX"));
    ASSERT_TRUE(insideHome.isValid());
    // A folder inside the world's application-data folder, used the same way as the one under
    // home.
    const QString appData = world.appData().path(QStringLiteral("Zelto/Inner"));
    QDir().mkpath(appData);

    // A second profile with its own id, rooted at the sibling; cases add it to the known profiles
    // only when they need it.
    DeviceProfile other = world.profile();
    other.id = numberedId(2, 0xDD);
    other.name = QStringLiteral("Other");
    other.rootPath = sibling;

    struct Case
    {
        const char *name;
        std::function<void(DeviceProfile &, DeviceProfileCheck::Surroundings &)> edit;
        bool refused;
    };
    using S = DeviceProfileCheck::Surroundings;
    const Case cases[] = {
        {"the volume itself", [](DeviceProfile &, S &) {}, false},
        {"a folder on the volume", [&](DeviceProfile &p, S &) { p.rootPath = world.devicePath("Sub"); }, false},
        {"\"P\" beside another profile's \"P2\"", [&](DeviceProfile &, S &s) { s.profiles.append(other); }, false},
        {"missing", [&](DeviceProfile &p, S &) { p.rootPath = world.devicePath("Gone"); }, true},
        {"a file", [&](DeviceProfile &p, S &) { p.rootPath = world.devicePath("file"); }, true},
        {"unclean", [&](DeviceProfile &p, S &) { p.rootPath = device + "/Sub/../Sub"; }, true},
        {"volume not listed", [](DeviceProfile &, S &s) { s.removableMounts.clear(); }, true},
        {"on the system disk", [&](DeviceProfile &p, S &) { p.rootPath = world.temp("Elsewhere"); }, true},
        {"inside the home folder", [&](DeviceProfile &p, S &s) {
             p.rootPath = insideHome.path();
             // Mounted and listed as removable, so the check cannot refuse it for not being a
             // volume.
             s.mounts.append(mountAt(insideHome.path()));
             s.removableMounts.append(insideHome.path());
         }, true},
        {"inside the application data", [&](DeviceProfile &p, S &s) {
             p.rootPath = appData;
             s.mounts.append(mountAt(appData));
             s.removableMounts.append(appData);
         }, true},
        {"another profile's root", [&](DeviceProfile &p, S &s) {
             p.rootPath = sibling;
             s.profiles.append(other);
         }, true},
        {"inside another profile's root", [&](DeviceProfile &p, S &s) {
             // A copy of the other profile rooted at the device itself, so the profile under test,
             // at Sub, lies inside it.
             DeviceProfile outer = other;
             outer.rootPath = device;
             s.profiles.append(outer);
             p.rootPath = world.devicePath("Sub");
         }, true},
        {"holding another profile's root", [&](DeviceProfile &, S &s) {
             DeviceProfile inner = other;
             // Here the other profile sits at Sub, inside the tested profile's root at the device.
             inner.rootPath = world.devicePath("Sub");
             s.profiles.append(inner);
         }, true},
        {"a disk mounted below", [&](DeviceProfile &, S &s) { s.mounts.append(mountAt(world.devicePath("Sub"))); }, true},
        {"marker of another profile", [&](DeviceProfile &, S &s) {
             // The device's marker names a profile that is among the known ones, so the volume
             // belongs to another profile.
             ZeltoDeviceFile::write(other.id, QUrl::fromLocalFile(device));
             s.profiles.append(other);
         }, true},
        {"marker of a deleted profile", [&](DeviceProfile &, S &) {
             // The marker names a profile that is not among the known ones, so it does not block
             // this profile.
             ZeltoDeviceFile::write(other.id, QUrl::fromLocalFile(device));
         }, false},
        {"its own marker", [&](DeviceProfile &p, S &s) {
             // With its own id in the marker, the profile is accepted even with another profile
             // known.
             ZeltoDeviceFile::write(p.id, QUrl::fromLocalFile(device));
             s.profiles.append(other);
         }, false},
        {"podcasts folder linked to the home folder", [&](DeviceProfile &, S &) {
             // The folder names are valid, but the Podcasts folder is a link leading off the
             // volume.
             QFile::link(QDir::homePath(), world.devicePath("Podcasts"));
         }, true},
        {"music folder step linked", [&](DeviceProfile &p, S &) {
             p.musicFolder = "Audio/Music";
             // Only the first step of the music folder, Audio, is a link, here onto the sibling
             // volume.
             QFile::link(sibling, world.devicePath("Audio"));
         }, true},
        {"playlists folder is a file", [&](DeviceProfile &, S &) { world.put("Playlists"); }, true},
        {"leading slash", [](DeviceProfile &p, S &) { p.podcastsFolder = "/Podcasts"; }, true},
        {"dot-dot component", [](DeviceProfile &p, S &) { p.musicFolder = "Music/../.."; }, true},
        {"control character", [](DeviceProfile &p, S &) { p.playlistsFolder = QStringLiteral("Play\tlists"); }, true},
        {"component over 255 bytes", [](DeviceProfile &p, S &) { p.musicFolder = QString(128, QChar(0xE9)); }, true},
        {"podcasts inside playlists", [](DeviceProfile &p, S &) { p.podcastsFolder = "Playlists/P"; }, true},
    };
    // A plain file for the "a file" case; the per-case cleanup below removes only four names, so
    // this file stays for every case.
    world.put("file");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean volume.
        for (const char *name : {".zelto", "Podcasts", "Audio", "Playlists"}) {
            // The file-or-link removal comes first, so a link a case left is gone before the
            // folder removal runs on that name.
            QFile::remove(world.devicePath(name));
            QDir(world.devicePath(name)).removeRecursively();
        }
        DeviceProfile profile = world.profile();
        // In order: the removable mounts, the mount table, and the known profiles, which already
        // hold the profile under test.
        S surroundings{{device, sibling}, {mountAt("/"), mountAt(device), mountAt(sibling)}, {profile}};
        c.edit(profile, surroundings);
        // problem gives the reason for a refusal, or nothing when the profile is accepted; the
        // reason is printed when the expectation fails.
        const auto problem = DeviceProfileCheck::problem(profile, world.libraryRoot(), surroundings);
        EXPECT_EQ(problem.has_value(), c.refused) << problem.value_or(QString()).toStdString();
    }
}
