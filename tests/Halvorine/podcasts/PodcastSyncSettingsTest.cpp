/*
 * Checks that the podcast sync settings sheet opens on a podcast's stored auto-download rule,
 * shows its switch state and label, and writes its working copy back on save. Both tests give the
 * sheet the library before the podcast id. The rule the sheet holds survives switching
 * auto-download off.
 */
#include "podcasts/PodcastSyncSettings.h"

#include "podcasts/PodcastScreenSupport.h"

#include <gtest/gtest.h>

using namespace zelto;
using namespace zelto::test;
using Kind = PodcastSyncSettings::RuleKind;

TEST(PodcastSyncSettingsTest, OpensFromTheStoredRuleAndSavesTheWorkingCopy)
{
    // A stored none rule reads as switched off yet still labels the default "Latest 3 episodes"
    // choice.
    const struct
    {
        PodcastAutoDownloadRule stored;
        bool enabled;
        const char *label;
    } cases[] = {
        {PodcastAutoDownloadRule::none(), false, "Latest 3 episodes"},
        {PodcastAutoDownloadRule::latestN(1), true, "Latest 1 episode"},
        {PodcastAutoDownloadRule::latestN(7), true, "Latest 7 episodes"},  // not on the menu, kept
        {PodcastAutoDownloadRule::newerThan(14), true, "Newer than 14 days"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        PodcastLibrary s;
        Podcast p = screenPodcast(QStringLiteral("Show"));
        p.autoDownloadRule = c.stored;
        s.library.setPodcastsAndEpisodes({p}, {});
        PodcastSyncSettings sheet;
        sheet.setLibrary(&s.library);
        sheet.setPodcastId(idText(p.id));
        EXPECT_EQ(sheet.autoEnabled(), c.enabled);
        EXPECT_EQ(sheet.ruleLabel(), QString::fromUtf8(c.label));
        // Saving untouched must write back exactly the stored rule, none included.
        sheet.save();
        EXPECT_EQ(s.library.findPodcast(p.id)->autoDownloadRule, c.stored);
    }
}

TEST(PodcastSyncSettingsTest, SwitchingOffStoresNoneAndKeepsTheChoice)
{
    PodcastLibrary s;
    const Podcast p = screenPodcast(QStringLiteral("Show"));
    s.library.setPodcastsAndEpisodes({p}, {});
    PodcastSyncSettings sheet;
    sheet.setLibrary(&s.library);
    sheet.setPodcastId(idText(p.id));
    sheet.setAutoEnabled(true);
    sheet.choose(Kind::NewerThan, 30);
    sheet.setAutoEnabled(false);
    // Switching back on brings back the 30-day choice, not the default.
    sheet.setAutoEnabled(true);
    EXPECT_EQ(sheet.ruleLabel(), QStringLiteral("Newer than 30 days"));
    sheet.setAutoEnabled(false);
    sheet.save();
    // Saving while off stores none although the choice is still held.
    EXPECT_EQ(s.library.findPodcast(p.id)->autoDownloadRule, PodcastAutoDownloadRule::none());
    EXPECT_EQ(PodcastSyncSettings::labelFor(Kind::LatestN, 10), QStringLiteral("Latest 10 episodes"));
}
