#pragma once

#include "metadata/MetadataHTTPClient.h"

#include "support/FakeTiming.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

namespace zelto::test {

// Points the three services at one loopback server (Cover Art Archive under
// "/caa", iTunes under "/itunes") and gives the shared client a fake clock,
// so MusicBrainz spacing costs no time.
class MetadataServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QByteArray base = server.baseUrl().toString().toUtf8();
        qputenv("ZELTO_MUSICBRAINZ_BASE", base);
        qputenv("ZELTO_COVERART_BASE", base + "/caa");
        qputenv("ZELTO_ITUNES_BASE", base + "/itunes");
        MetadataHTTPClient::shared().setTiming(timing.clock(), timing.sleeper());
    }

    void TearDown() override
    {
        MetadataHTTPClient::shared().setTiming({}, {});
        qunsetenv("ZELTO_MUSICBRAINZ_BASE");
        qunsetenv("ZELTO_COVERART_BASE");
        qunsetenv("ZELTO_ITUNES_BASE");
    }

    FakeTiming timing;
    LoopbackHttpServer server;
};

} // namespace zelto::test
