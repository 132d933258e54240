/*
 * Tests the conversion of episode show-note markup into plain text, and the shared cache that
 * serves it per episode. Text without "<" comes back as stored. Markup has its tags and entities
 * resolved, and embedded images, styles and links leave nothing behind. Markup that reads to
 * nothing falls back to the stored text.
 */
#include "podcasts/ShowNotes.h"

#include "support/AwaitTask.h"

#include <gtest/gtest.h>

using namespace zelto;

TEST(ShowNotesTest, ConvertsMarkupToPlainTextAndLoadsNothing)
{
    // Entities decode only inside markup: "&amp;" stays in the first case but becomes "&" in the
    // third.
    const struct
    {
        const char *description;
        const char *plain;
    } cases[] = {
        {"Plain prose &amp; no tags", "Plain prose &amp; no tags"},  // no "<": as stored
        {"", ""},
        {"<p>Hello <b>world</b> &amp; friends</p>", "Hello world & friends"},
        {"a &lt;b&gt; &#233;", "a &lt;b&gt; &#233;"},
        {"<p>caf&eacute;</p>", "café"},
        {"Is 3 < 4? Yes.", "Is 3 < 4? Yes."},
        {"x <img src=\"https://example.invalid/a.png\"> y", "x  y"},
        {"<style>p { background: url(/dev/zero) }</style><p>Safe</p>", "Safe"},
        {"<link rel=stylesheet href=\"/dev/zero\"><p>Still</p>", "Still"},
        {"<p>1 <2 and 5 >4</p>", "1 <2 and 5 >4"},
        {"<p>a\xef\xbf\xbc b</p>", "a b"},  // object placeholders go
        {"<p></p>", "<p></p>"},  // nothing read: the stored text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(plainDescription(QString::fromUtf8(c.description)), QString::fromUtf8(c.plain));
    }
}

TEST(ShowNotesTest, CachesPerEpisodeAndFollowsAChangedDescription)
{
    // A fresh id keeps this test apart from other entries in the shared cache.
    const QUuid id = QUuid::createUuid();
    auto &cache = ShowNotesCache::shared();
    EXPECT_EQ(zelto::test::awaitTask(cache.plainText(id, QStringLiteral("<i>one</i>"))), QStringLiteral("one"));
    EXPECT_EQ(zelto::test::awaitTask(cache.plainText(id, QStringLiteral("<i>one</i>"))), QStringLiteral("one"));
    // Same id with a new description: the text is converted again rather than served from the
    // first entry.
    EXPECT_EQ(zelto::test::awaitTask(cache.plainText(id, QStringLiteral("<i>two</i>"))), QStringLiteral("two"));
}
