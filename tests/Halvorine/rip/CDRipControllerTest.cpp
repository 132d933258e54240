/*
 * Drives CDRipController end to end on the fixture's images and loopback services. A lookup turns
 * a drive name into a ready screen with the releases, the preferred one, counts of tracks already
 * in the library and a cover. startRip moves that screen through ripping to finished, filing each
 * track into the library and tagging its file. Tests hold the gate to look at the state mid-rip,
 * swap images or fail tracks, and check which screen wins when lookups, rips, resets and covers
 * for two drives overlap. A rip whose tracks all succeed leaves an eject pending; a rip with a
 * failure does not.
 */
#include "rip/CDRipControllerFixture.h"

using namespace zelto::test;

namespace {

TEST_F(CDRipControllerTest, InsertedDiscIsLookedUpRippedFiledAndEjectedOnce)
{
    // A fake event feed reports sr9 as an audio CD, and the monitor must list it before the test
    // goes on.
    auto feed = std::make_shared<zelto::test::FakeDiskEventSource::Feed>();
    zelto::DiscMonitor monitor(std::make_unique<zelto::test::FakeDiskEventSource>(feed));
    monitor.start();
    feed->insert(zelto::test::FakeDiskEventSource::audioCD(QStringLiteral("sr9")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor.insertedDiscs().size() == 1; }, 5000));
    const QString disc = monitor.insertedDiscs().first().bsdName;
    EXPECT_EQ(disc, QStringLiteral("sr9"));

    // The main window's part: eject on request, then clear the request.
    std::vector<std::pair<QString, QStringList>> ejects;
    // Installs an ejector that records program and arguments and reports success; the previous one
    // is put back at the end.
    const zelto::DiscEjector previous = zelto::setDiscEjector(zelto::DiscEjector(
        QStringLiteral("eject"), [&](const QString &program, const QStringList &arguments) {
            ejects.emplace_back(program, arguments);
            return true;
        }));
    int ejectRequests = 0;
    QObject::connect(controller.get(), &CDRipController::pendingEjectBSDNameChanged, [&] {
        // Clearing the request changes it to no name, which this check skips, so each set request
        // is counted once.
        if (const auto name = controller->pendingEjectBSDName()) {
            ++ejectRequests;
            zelto::ejectDisc(*name);
            controller->setPendingEjectBSDName(std::nullopt);
        }
    });
    std::vector<double> progress;
    // Every progress value seen on a state change is kept, and the values must never fall.
    QObject::connect(controller.get(), &CDRipController::stateChanged, [&] {
        if (const auto value = controller->ripProgress())
            progress.push_back(*value);
    });

    lookUp(disc);
    ASSERT_EQ(controller->state().kind, Kind::ready) << controller->state().message.toStdString();
    EXPECT_EQ(controller->state().selectedIndex, 1);  // the official release
    // None of the three tracks is in the library yet.
    EXPECT_EQ(controller->state().existing, (ExistingRipInfo{{}, 3}));
    waitForCover();
    EXPECT_EQ(controller->artworkData(), cover);

    // No index list rips every track; false leaves existing files in place.
    awaitTask(controller->startRip(disc, library.get(), std::nullopt, false));

    const RipState &state = controller->state();
    ASSERT_EQ(state.kind, Kind::finished);
    ASSERT_EQ(state.tracks.size(), 3u);
    for (const TrackRipState &entry : state.tracks)
        EXPECT_EQ(entry.kind, TrackRipState::Kind::done) << entry.errorMessage().toStdString();
    // Progress returns to none once the rip is finished.
    EXPECT_EQ(controller->ripProgress(), std::nullopt);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // One strategy, of the IOKit kind, serves the whole disc.
    EXPECT_EQ(strategyKinds, std::vector{zelto::RipStrategyKind::iokit});

    const QStringList titles{"One", "Two", "Three"};
    ASSERT_EQ(library->tracks().size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Track &track = library->tracks()[i];
        // Library order follows the disc, and each library id is the one in the rip's row.
        EXPECT_EQ(track.id, state.tracks[size_t(i)].track->id);
        EXPECT_EQ(track.title, titles[i]);
        EXPECT_EQ(track.album, QStringLiteral("Alpha"));
        EXPECT_EQ(track.releaseMBID, QStringLiteral("a-official"));
        // Files land under the library root.
        EXPECT_TRUE(track.url.toLocalFile().startsWith(appData.path("Music") + "/"));
        const auto tags = zelto::TagReader::read(track.url);
        ASSERT_TRUE(tags.has_value());
        EXPECT_EQ(tags->title, titles[i]);
        EXPECT_EQ(tags->albumArtist, QStringLiteral("The Band"));
        EXPECT_EQ(tags->trackNumber, i + 1);
        // The cover fetched during lookup is embedded in every file's tags.
        EXPECT_EQ(tags->artworkData, cover);
    }

    library->flush();
    QFile stored(Library::libraryURL().toLocalFile());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // After flushing, the stored library is a JSON array in track order, with ids upper-case and
    // without braces.
    const QJsonArray records = QJsonDocument::fromJson(stored.readAll()).array();
    ASSERT_EQ(records.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].toObject().value("title").toString(), titles[i]);
        EXPECT_EQ(records[i].toObject().value("id").toString(),
                  library->tracks()[i].id.toString(QUuid::WithoutBraces).toUpper());
    }

    // Pending events are handled before the eject count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(ejectRequests, 1);
    ASSERT_EQ(ejects.size(), 1u);
    EXPECT_EQ(ejects[0].first, QStringLiteral("eject"));
    // The ejector gets the BSD name with /dev/ in front.
    EXPECT_EQ(ejects[0].second, QStringList{QStringLiteral("/dev/sr9")});
    EXPECT_EQ(controller->pendingEjectBSDName(), std::nullopt);
    zelto::setDiscEjector(previous);
}

TEST_F(CDRipControllerTest, LookupFailuresBecomeTheirTexts)
{
    struct Case
    {
        const char *what;
        QString device;
        std::optional<Reply> reply;
        QString text;
    };
    // The cases run in order on one controller. "no disc" names sr7, which resolves to a missing
    // cue file, and each other case replaces disc A's reply. The parse error's text is taken from
    // LookupError itself, so its wording is not fixed here.
    const std::vector<Case> cases{
        {"no disc", QStringLiteral("sr7"), std::nullopt,
         QStringLiteral("Couldn’t read the disc. Try ejecting and re-inserting it.")},
        {"unknown disc", QStringLiteral("sr9"), Reply::json(R"({"error": "Not found"})", 404),
         QStringLiteral("This disc isn’t in the MusicBrainz database yet.")},
        {"no releases", QStringLiteral("sr9"), Reply::json(R"({"releases": []})"),
         QStringLiteral("This disc isn’t in the MusicBrainz database yet.")},
        {"server failing", QStringLiteral("sr9"), Reply::withStatus(500),
         QStringLiteral("MusicBrainz had a problem (HTTP 500).")},
        {"unreadable reply", QStringLiteral("sr9"), Reply::json("<html>"),
         zelto::MusicBrainzDiscLookup::LookupError(zelto::MusicBrainzDiscLookup::LookupError::Kind::parseError)
             .message()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply)
            server.setReply(discPath(tocA), *c.reply);
        awaitTask(controller->startLookup(c.device, library.get()));
        EXPECT_EQ(controller->state().kind, Kind::lookupFailed);
        EXPECT_EQ(controller->state().message, c.text);
        // Every failure leaves no cached table of contents.
        EXPECT_EQ(controller->cachedTOC().has_value(), false);
    }
}

TEST_F(CDRipControllerTest, ALookupOvertakenByAnotherDiscIsDropped)
{
    // Disc A's reply is held 400 ms, and the wait below makes sure its request is out before disc
    // B's lookup starts.
    server.setReply(discPath(tocA), Reply::json(discReply(tocA.discID, releasesA)).after(400ms));
    QCoro::Task<> slow = controller->lookUp(QStringLiteral("sr9"), library.get());
    ASSERT_TRUE(server.waitForRequests(1));
    lookUp(QStringLiteral("sr8"));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    // Disc A's late reply arrives during this wait and must not replace disc B's screen.
    awaitTask(std::move(slow));

    // Disc B's screen keeps disc B's releases and table of contents.
    ASSERT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(controller->state().allReleases.front().mbid, QStringLiteral("b-official"));
    EXPECT_EQ(controller->cachedTOC()->discID, tocB.discID);
    EXPECT_EQ(controller->trackedBSDName(), QStringLiteral("sr8"));

    // Disc A's name cannot start a rip with disc B's table.
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    EXPECT_EQ(controller->state().kind, Kind::ready);
    // No strategy was asked for, so the start was refused before any rip.
    EXPECT_TRUE(strategyKinds.empty());
}

TEST_F(CDRipControllerTest, ReturningToTheSameDiscKeepsItsStateUntilTheDiscChanges)
{
    lookUp(QStringLiteral("sr9"));
    controller->selectRelease(0, library.get());
    // Looking up the same disc again keeps the promotion chosen above and sends no second request.
    lookUp(QStringLiteral("sr9"));
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(controller->state().selectedIndex, 0);
    EXPECT_EQ(server.requests(discPath(tocA)).size(), 1);

    {
        QMutexLocker lock(&devicesMutex);
        devices[QStringLiteral("sr9")] = discB.cuePath;  // another disc in the same drive
    }
    // The table of contents is read afresh, its new disc id shows a different disc, and disc B is
    // looked up.
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(controller->state().allReleases.front().mbid, QStringLiteral("b-official"));
    EXPECT_EQ(controller->cachedTOC()->discID, tocB.discID);

    // After a failure the same disc is always looked up afresh.
    server.setReply(discPath(tocB), Reply::withStatus(404));
    // startLookup reaches the failed state; the lookUp after it queries the server again.
    awaitTask(controller->startLookup(QStringLiteral("sr9"), library.get()));
    ASSERT_EQ(controller->state().kind, Kind::lookupFailed);
    server.setReply(discPath(tocB), Reply::json(discReply(tocB.discID, releasesB)));
    lookUp(QStringLiteral("sr9"));
    EXPECT_EQ(controller->state().kind, Kind::ready);
}

TEST_F(CDRipControllerTest, PreferredReleaseFollowsTheLibraryThenOfficialThenFirst)
{
    const auto release = [](QString mbid, QString status, std::optional<QString> group) {
        ReleaseMetadata metadata;
        metadata.mbid = std::move(mbid);
        metadata.status = std::move(status);
        metadata.releaseGroupID = std::move(group);
        return metadata;
    };
    const std::vector<ReleaseMetadata> releases{
        release("r1", "Official", std::nullopt),
        release("r2", "Bootleg", "g2"),
        release("r3", "Official", "g3"),
    };
    struct Case
    {
        const char *what;
        std::optional<QString> releaseMBID;
        std::optional<QString> groupMBID;
        std::vector<ReleaseMetadata> releases;
        qsizetype expected;
    };
    // Traced: a held r2 wins over the earlier official r1, giving 1, and a held group g3 gives 2.
    // "R2" and "G3" match nothing, so the first official, r1, gives 0. Between r2 and r3 the
    // official r3 is at 1. With none official, or an empty list, the answer is 0.
    const std::vector<Case> cases{
        {"release held, before an earlier official one", "r2", std::nullopt, releases, 1},
        {"release group held", std::nullopt, "g3", releases, 2},
        {"release id compared exactly", "R2", "G3", releases, 0},
        {"first official", std::nullopt, std::nullopt, {releases[1], releases[2]}, 1},
        {"none official", std::nullopt, std::nullopt, {releases[1], releases[1]}, 0},
        {"empty list", std::nullopt, std::nullopt, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Track held = libraryTrack(QStringLiteral("x"));
        held.releaseMBID = c.releaseMBID;
        held.releaseGroupMBID = c.groupMBID;
        // The library holds just one track per case, carrying the case's ids.
        library->setTracks({held});
        EXPECT_EQ(CDRipController::preferredReleaseIndex(c.releases, *library), c.expected);
    }
}

TEST_F(CDRipControllerTest, ExistingRipInfoMarksHeldTracksOfTheListedOnes)
{
    ReleaseMetadata release;
    release.title = QStringLiteral("Alpha");
    for (int i = 1; i <= 10; ++i)
        release.tracks.push_back(TrackMetadataStub{i, "Song " + QString::number(i), "The Band", 200.0, {}, {}});
    Track held5 = libraryTrack(QStringLiteral("Song 5"));
    held5.duration = 201.5;
    Track otherAlbum = libraryTrack(QStringLiteral("Song 3"), QStringLiteral("Other"));
    // " song 1" and "SONG 2" still match, so titles are compared without case and a leading space.
    // held5 matches although it lasts 201.5 s against 200. Song 3 on album Other does not count.
    library->setTracks({libraryTrack(QStringLiteral(" song 1")), libraryTrack(QStringLiteral("SONG 2")), held5, otherAlbum});

    // A 12-track disc whose release lists 10: the last two are always missing.
    const ExistingRipInfo info = CDRipController::existingRipInfo(release, 12, *library);
    EXPECT_EQ(info.presentIndices, (std::set<qint64>{0, 1, 4}));
    EXPECT_EQ(info.totalTracks, 12);
    // Missing is every index below twelve that is not present.
    EXPECT_EQ(info.missingIndices(), (std::vector<qint64>{2, 3, 5, 6, 7, 8, 9, 10, 11}));
    // A disc of no tracks gives the empty default.
    EXPECT_EQ(CDRipController::existingRipInfo(release, 0, *library), ExistingRipInfo{});
    EXPECT_TRUE(ExistingRipInfo{}.missingIndices().empty());
}

TEST_F(CDRipControllerTest, LibraryCoverComesFromTheFirstEightMatchingTracks)
{
    ReleaseMetadata release;
    release.title = QStringLiteral("Alpha");
    release.artist = QStringLiteral("The Band");

    QList<Track> tracks;
    // Eight tracks without artwork come first; the ninth has a cover but lies past the eight
    // looked at, so nothing is found.
    for (int i = 0; i < 8; ++i)
        tracks.append(libraryTrack("t" + QString::number(i)));
    Track ninth = libraryTrack(QStringLiteral("t9"));
    ninth.artworkData = cover;
    tracks.append(ninth);
    library->setTracks(tracks);
    EXPECT_EQ(awaitTask(CDRipController::libraryArtwork(release, library.get())), std::nullopt);

    // The album artist is what names the album, not the track's artist.
    Track compiled = libraryTrack(QStringLiteral("c"));
    compiled.artist = QStringLiteral("Guest");
    compiled.albumArtist = QStringLiteral("The Band");
    compiled.artworkData = fixture("cover.png");
    library->setTracks({compiled});
    const auto found = awaitTask(CDRipController::libraryArtwork(release, library.get()));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->data, fixture("cover.png"));
    // The track holds only bytes, yet the type comes back as PNG.
    EXPECT_EQ(found->mimeType, QStringLiteral("image/png"));
}

TEST_F(CDRipControllerTest, TheLastChosenEditionKeepsItsCoverAndTheFirstEditionsCounts)
{
    const std::vector<ReleaseSpec> editions{
        {"e1", "Alpha", "Official", "", {"One", "Two", "Three"}},
        {"e2", "Alpha", "Promotion", "", {"Uno", "Dos", "Tres"}},
        {"e3", "Alpha", "Promotion", "", {"Un", "Deux", "Trois"}},
    };
    // The official e1 is preferred on lookup and its cover is slowest (300 ms); e3's comes at once
    // and e2's after 150 ms.
    server.setReply(discPath(tocA), Reply::json(discReply(tocA.discID, editions)));
    const QByteArray second = fixture("cover.png");
    const QByteArray third = cover + "third";
    server.setReply(QStringLiteral("/caa/release/e1/front"), Reply::bytes(cover, "image/jpeg").after(300ms));
    server.setReply(QStringLiteral("/caa/release/e2/front"), Reply::bytes(second, "image/png").after(150ms));
    server.setReply(QStringLiteral("/caa/release/e3/front"), Reply::bytes(third, "image/jpeg"));
    library->setTracks({libraryTrack(QStringLiteral("Two"))});

    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    const ExistingRipInfo firstCounts = controller->state().existing;
    // The held "Two" is index 1 of e1's tracks.
    EXPECT_EQ(firstCounts, (ExistingRipInfo{{1}, 3}));
    controller->selectRelease(2, library.get());
    controller->selectRelease(1, library.get());
    controller->selectRelease(7, library.get());  // out of range: ignored
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return server.requests(QStringLiteral("/caa/release/e1/front")).size() == 1
            && server.requests(QStringLiteral("/caa/release/e2/front")).size() == 1;
    }, 10000));
    QTest::qWait(500);  // every reply has had time to arrive
    // The last valid choice, e2, keeps its cover although e3's arrived before it and e1's, asked
    // for at lookup, arrived last.
    EXPECT_EQ(controller->state().selectedIndex, 1);
    // e2's titles match nothing held, yet the counts stay those from e1.
    EXPECT_EQ(controller->state().existing, firstCounts);
    EXPECT_EQ(controller->artworkData(), second);
    EXPECT_EQ(controller->cachedArtwork()->mimeType, QStringLiteral("image/png"));
}

TEST_F(CDRipControllerTest, RipMissingTracksStartsWithHeldTracksDoneAndCountsThemInProgress)
{
    const Track held = libraryTrack(QStringLiteral("One"));
    // The held track stands for a file never written: the root is marked first.
    ASSERT_TRUE(library->prepareRoot());
    library->setTracks({held});
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    // "One" is held, so tracks 1 and 2 are missing.
    const std::vector<qint64> missing = controller->state().existing.missingIndices();
    EXPECT_EQ(missing, (std::vector<qint64>{1, 2}));

    gate->open = false;
    QCoro::Task<> rip = controller->startRip(QStringLiteral("sr9"), library.get(), missing, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->state().tracks.size() == 3
                                        && controller->state().tracks[1].kind == TrackRipState::Kind::ripping; }, 5000));
    EXPECT_EQ(controller->state().kind, Kind::ripping);
    EXPECT_EQ(controller->state().tracks[0].kind, TrackRipState::Kind::done);
    EXPECT_EQ(controller->state().tracks[0].track->id, held.id);
    // The held track counts as one whole and track 1 reports half on being held, over three
    // tracks: (1 + 0.5) / 3 = 0.5.
    EXPECT_DOUBLE_EQ(controller->ripProgress().value_or(-1), (1 + 0.5) / 3);
    EXPECT_EQ(controller->stateKind(), CDRipController::StateKind::Ripping);

    // Coming back to the disc's screen while it rips keeps the rip's rows.
    lookUp(QStringLiteral("sr9"));
    EXPECT_EQ(controller->state().kind, Kind::ripping);
    EXPECT_EQ(controller->state().tracks[0].kind, TrackRipState::Kind::done);
    // No second request is sent: the rip's screen is kept, not looked up again.
    EXPECT_EQ(server.requests(discPath(tocA)).size(), 1);

    gate->open = true;
    awaitTask(std::move(rip));
    // Only the missing indices reached the strategy.
    EXPECT_EQ(gate->ripped, (std::vector<qint64>{1, 2}));
    ASSERT_EQ(controller->state().kind, Kind::finished);
    EXPECT_EQ(library->tracks().size(), 3);
    // A finished rip leaves an eject pending for its drive.
    EXPECT_EQ(controller->pendingEjectBSDName(), QStringLiteral("sr9"));
}

TEST_F(CDRipControllerTest, ReRipAndReplaceAllReplacesFilesAndKeepsLibraryIdentities)
{
    lookUp(QStringLiteral("sr9"));
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    ASSERT_EQ(library->tracks().size(), 3);
    const QList<Track> before = library->tracks();

    controller->reset();
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    // All three tracks are held now, so nothing is missing.
    EXPECT_EQ(controller->state().existing, (ExistingRipInfo{{0, 1, 2}, 3}));
    EXPECT_TRUE(controller->state().existing.missingIndices().empty());

    // Without replace, every file is already in place and every track fails.
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    for (const TrackRipState &entry : controller->state().tracks)
        EXPECT_EQ(entry.kind, TrackRipState::Kind::failed);

    controller->reset();
    lookUp(QStringLiteral("sr9"));
    // With replace set, each file is rewritten.
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, true));
    ASSERT_EQ(controller->state().kind, Kind::finished);
    ASSERT_EQ(library->tracks().size(), 3);
    for (int i = 0; i < 3; ++i) {
        const TrackRipState &entry = controller->state().tracks[size_t(i)];
        ASSERT_EQ(entry.kind, TrackRipState::Kind::done) << entry.errorMessage().toStdString();
        // Each track keeps its id, date added and location, so the library entry is updated rather
        // than added anew.
        EXPECT_EQ(entry.track->id, before[i].id);
        EXPECT_EQ(library->tracks()[i].id, before[i].id);
        EXPECT_EQ(library->tracks()[i].dateAdded, before[i].dateAdded);
        EXPECT_EQ(library->tracks()[i].url, before[i].url);
    }
    EXPECT_EQ(controller->pendingEjectBSDName(), QStringLiteral("sr9"));
}

TEST_F(CDRipControllerTest, FailedTrackIsRetriedAloneWithoutAnEject)
{
    // Track 1 fails on its first attempt only.
    gate->failuresLeft[1] = 1;
    lookUp(QStringLiteral("sr9"));
    waitForCover();
    QSignalSpy ejectRequests(controller.get(), &CDRipController::pendingEjectBSDNameChanged);
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));

    ASSERT_EQ(controller->state().kind, Kind::finished);
    const auto &entries = controller->state().tracks;
    EXPECT_EQ(entries[0].kind, TrackRipState::Kind::done);
    ASSERT_EQ(entries[1].kind, TrackRipState::Kind::failed);
    // The text comes from the read error the gate throws.
    EXPECT_TRUE(entries[1].errorMessage().startsWith(QStringLiteral("Sector read failed at sector ")));
    EXPECT_EQ(entries[2].kind, TrackRipState::Kind::done);
    EXPECT_EQ(library->tracks().size(), 2);
    // A rip with a failed track requests no eject.
    EXPECT_EQ(ejectRequests.size(), 0);

    gate->ripped.clear();
    awaitTask(controller->retryFailedTracks(QStringLiteral("sr9"), library.get()));
    // The retry rips only the failed track, and even when it succeeds no eject is requested.
    EXPECT_EQ(gate->ripped, std::vector<qint64>{1});
    ASSERT_EQ(controller->state().kind, Kind::finished);
    for (const TrackRipState &entry : controller->state().tracks)
        EXPECT_EQ(entry.kind, TrackRipState::Kind::done);
    EXPECT_EQ(library->tracks().size(), 3);
    EXPECT_EQ(ejectRequests.size(), 0);

    // Nothing failed any more: a retry does nothing; nor does a start outside ready.
    gate->ripped.clear();
    awaitTask(controller->retryFailedTracks(QStringLiteral("sr9"), library.get()));
    // The state is finished, not ready, so this start does nothing either.
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    EXPECT_TRUE(gate->ripped.empty());
    EXPECT_EQ(controller->state().kind, Kind::finished);
}

TEST_F(CDRipControllerTest, ASecondRipOfADiscBeingRippedIsRefused)
{
    lookUp(QStringLiteral("sr9"));
    // Only sr9 is held, so a rip of sr8 runs freely.
    gate->onlyDisc = QStringLiteral("sr9");
    gate->open = false;
    QCoro::Task<> first = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    ASSERT_EQ(controller->state().kind, Kind::ripping);
    // Waits for the held track's half-done report.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ripProgress().value_or(0) > 0; }, 10000));

    // The user visits another disc and comes back: the first rip shows, going on.
    lookUp(QStringLiteral("sr8"));
    lookUp(QStringLiteral("sr9"));
    ASSERT_EQ(controller->state().kind, Kind::ripping);
    // Unlike lookUp, startLookup replaces the rip's screen with a fresh ready one.
    awaitTask(controller->startLookup(QStringLiteral("sr9"), library.get()));
    ASSERT_EQ(controller->state().kind, Kind::ready);
    // The disc is still being ripped, so this second start is refused and makes no strategy.
    awaitTask(controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false));
    EXPECT_EQ(controller->state().kind, Kind::ready);
    EXPECT_EQ(strategyKinds.size(), 1u);

    // Another drive may rip meanwhile; the held rip's progress stays out of its rows.
    // (One rip at a time reads its image: libcdio's cue parser is not reentrant.)
    lookUp(QStringLiteral("sr8"));
    QCoro::Task<> other = controller->startRip(QStringLiteral("sr8"), library.get(), std::nullopt, false);
    // Disc B's rows replace the screen at once.
    EXPECT_EQ(controller->state().tracks.size(), 2u);
    awaitTask(std::move(other));
    EXPECT_EQ(controller->state().kind, Kind::finished);
    for (const TrackRipState &entry : controller->state().tracks)
        EXPECT_EQ(entry.kind, TrackRipState::Kind::done) << entry.errorMessage().toStdString();
    EXPECT_EQ(controller->pendingEjectBSDName(), QStringLiteral("sr8"));

    // The first rip is filed, but disc B's screen keeps disc B's results.
    gate->open = true;
    awaitTask(std::move(first));
    // When the first rip ends, the screen stays on sr8.
    EXPECT_EQ(controller->stateDisc(), QStringLiteral("sr8"));
    EXPECT_EQ(controller->state().tracks.size(), 2u);
    // Three tracks come from disc A and two from disc B.
    EXPECT_EQ(library->tracks().size(), 5);
}

TEST_F(CDRipControllerTest, AnotherDiscsCoverNeverReachesARipThatEndsLater)
{
    // Disc A gets no cover; disc B gets a PNG.
    server.setReply(QStringLiteral("/caa/release/a-official/front"), Reply::withStatus(404));
    server.setReply(QStringLiteral("/caa/release/b-official/front"), Reply::bytes(fixture("cover.png"), "image/png"));
    lookUp(QStringLiteral("sr9"));
    gate->onlyDisc = QStringLiteral("sr9");
    gate->open = false;
    QCoro::Task<> rip = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    // Held before its read; the image is no longer parsed (libcdio's cue reader is not reentrant).
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ripProgress().value_or(0) > 0; }, 10000));

    // Disc B's screen fetches disc B's cover while disc A still rips.
    lookUp(QStringLiteral("sr8"));
    waitForCover();
    gate->open = true;
    awaitTask(std::move(rip));

    // Disc B's screen stays; disc A's tracks are filed without disc B's cover.
    EXPECT_EQ(controller->stateDisc(), QStringLiteral("sr8"));
    QTest::qWait(100);  // a cover applied at the end would have landed by now
    ASSERT_EQ(library->tracks().size(), 3);
    for (const Track &track : library->tracks()) {
        // Neither the library entry nor the file's tags hold disc B's cover.
        EXPECT_EQ(track.artworkData, std::nullopt);
        EXPECT_EQ(zelto::TagReader::readArtwork(track.url), std::nullopt);
    }
}

TEST_F(CDRipControllerTest, ResetDuringARipShowsLookingUpUntilTheRipIsFiled)
{
    lookUp(QStringLiteral("sr9"));
    waitForCover();
    gate->open = false;
    QCoro::Task<> rip = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    // Resetting mid-rip clears the screen, cover, table of contents and progress at once.
    controller->reset();
    EXPECT_EQ(controller->state().kind, Kind::lookingUp);
    EXPECT_EQ(controller->artworkData(), std::nullopt);
    EXPECT_EQ(controller->cachedTOC(), std::nullopt);
    EXPECT_EQ(controller->ripProgress(), std::nullopt);
    QTest::qWait(50);  // progress of the held track arrives and is dropped
    EXPECT_EQ(controller->state().kind, Kind::lookingUp);

    gate->open = true;
    awaitTask(std::move(rip));
    // Once the held rip is filed, its finished state shows again.
    EXPECT_EQ(controller->state().kind, Kind::finished);
    EXPECT_EQ(library->tracks().size(), 3);
}

TEST_F(CDRipControllerTest, ACoverArrivingDuringTheRipIsEmbeddedAtTheEnd)
{
    // The cover is held 300 ms, so it arrives while the gate keeps the rip waiting.
    server.setReply(QStringLiteral("/caa/release/a-official/front"), Reply::bytes(cover, "image/jpeg").after(300ms));
    lookUp(QStringLiteral("sr9"));
    gate->open = false;
    QCoro::Task<> rip = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    waitForCover();
    EXPECT_EQ(controller->state().kind, Kind::ripping);
    gate->open = true;
    awaitTask(std::move(rip));

    ASSERT_EQ(controller->state().kind, Kind::finished);
    // Waits for the last track's artwork, which may land after the finished state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return library->tracks().size() == 3 && library->tracks()[2].artworkData; }, 5000));
    for (const TrackRipState &entry : controller->state().tracks) {
        ASSERT_EQ(entry.kind, TrackRipState::Kind::done);
        EXPECT_EQ(entry.track->artworkData, cover);
        EXPECT_EQ(zelto::TagReader::readArtwork(entry.track->url), cover);
    }
}

} // namespace

TEST_F(CDRipControllerTest, ADiscSwappedDuringTheRipFailsTheTracksLeft)
{
    lookUp(QStringLiteral("sr9"));
    waitForCover();
    QSignalSpy ejectRequests(controller.get(), &CDRipController::pendingEjectBSDNameChanged);
    gate->open = false;
    QCoro::Task<> ripping = controller->startRip(QStringLiteral("sr9"), library.get(), std::nullopt, false);
    // Waits for the first track's half-done report, so the swap comes while that track is held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->ripProgress().value_or(0) > 0; }, 10000));
    {
        // The first track is under way; the drive now holds disc B.
        QMutexLocker lock(&devicesMutex);
        devices[QStringLiteral("sr9")] = discB.cuePath;
    }
    gate->open = true;
    awaitTask(std::move(ripping));

    ASSERT_EQ(controller->state().kind, Kind::finished);
    const auto &entries = controller->state().tracks;
    // The held first track still completes, and the swap is found before tracks 1 and 2 reach the
    // strategy.
    EXPECT_EQ(entries[0].kind, TrackRipState::Kind::done);
    for (size_t i = 1; i < entries.size(); ++i) {
        ASSERT_EQ(entries[i].kind, TrackRipState::Kind::failed);
        EXPECT_EQ(entries[i].errorMessage(), QStringLiteral("The disc was removed or changed during the rip."));
    }
    EXPECT_EQ(gate->ripped, std::vector<qint64>{0});
    // Only the first track is filed, and no eject is requested.
    EXPECT_EQ(library->tracks().size(), 1);
    EXPECT_EQ(ejectRequests.size(), 0);
}
