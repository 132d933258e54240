/*
 * Checks that FeedAddress::key gives equal keys to different spellings of one feed address and
 * different keys to different addresses, by comparing the keys of each pair in a table with the
 * expected equality. The table shows what the key ignores: fragment, empty query, dot segments, a
 * trailing dot on the host, scheme and host case, default ports, a percent-encoded unreserved
 * letter and an empty path. It also shows what the key keeps: scheme, trailing slash, other ports,
 * query values, path case, empty segments and an encoded slash.
 */
#include "podcasts/FeedAddress.h"

#include <gtest/gtest.h>

using zelto::FeedAddress::key;

TEST(FeedAddress, SpellingsOfOneAddressShareAKeyAndOthersDoNot)
{
    // Each row pairs two addresses with whether their keys must be equal; only equality is
    // compared, so the order within a pair does not matter.
    const struct
    {
        const char *a;
        const char *b;
        bool same;
    } cases[] = {
        {"http://h.example/feed", "http://h.example/feed#x", true},
        {"http://h.example/feed", "http://h.example/feed?", true},
        {"http://h.example/feed", "http://h.example/./feed", true},
        {"http://h.example/feed", "http://h.example/x/../feed", true},
        {"http://h.example/a/b", "http://h.example/a/./x/y/../../b", true},
        {"http://h.example/feed", "http://h.example/../feed", true},
        {"http://h.example/a/", "http://h.example/a/b/..", true},
        {"http://h.example/feed", "http://h.example./feed", true},
        {"http://h.example/feed", "HTTP://H.EXAMPLE.:80/feed", true},
        // Two resources to a server: empty segments are kept.
        {"http://h.example/feed", "http://h.example//feed", false},
        {"http://h.example/a/b", "http://h.example/a//b", false},
        {"http://h.example/a//b", "http://h.example/a/.//b", true},
        {"http://h.example/a/b", "http://h.example/a//../b", true},
        {"http://h.example/feed", "HTTP://H.Example/feed", true},
        {"http://h.example/feed", "http://h.example:80/feed", true},
        {"https://h.example/feed", "https://h.example:443/feed", true},
        {"http://h.example/feed", "http://h.example/%66eed", true},
        {"http://h.example", "http://h.example/", true},
        {"http://h.example/feed", "https://h.example/feed", false},
        {"http://h.example/feed", "http://h.example/feed/", false},
        {"http://h.example/feed", "http://h.example:8080/feed", false},
        {"http://h.example/feed?a=1", "http://h.example/feed?a=2", false},
        {"http://h.example/feed?a=1", "http://h.example/feed?a=1#x", true},
        {"http://h.example/Feed", "http://h.example/feed", false},
        {"http://h.example/a%2Fb", "http://h.example/a/b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // fromLatin1 is enough because every literal is ASCII; the trace names the failing pair.
        EXPECT_EQ(key(QUrl(QString::fromLatin1(c.a))) == key(QUrl(QString::fromLatin1(c.b))), c.same);
    }
}
