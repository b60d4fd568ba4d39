#include "timing/pkg/events/event/exporters/exporter/internal/sentlog.h"

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"

namespace timing::events::event::exporters::exporter::internal {
namespace {

TEST(SentLog, ReadsWhatAKilledRunLeft) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        std::optional<std::int64_t> base;
        std::vector<std::int64_t> ids;
        std::int64_t written, done;
    };
    const Case cases[] = {
        {"no file", nullptr, std::nullopt, {}, 0, 0},
        {"never begun", "S 7 1 1\n", std::nullopt, {}, 0, 0},
        {"begun, nothing sent", "B 40 0 0\n", 40, {}, 0, 0},
        {"out of order", "B 5 0 0\nS 7 1 1\nS 6 2 2\n", 5, {6, 7}, 2, 2},
        {"line cut by a crash", "B 5 0 0\nS 6 1 1\nS 7 2", 5, {6}, 1, 1},
        {"garbage between", "B 5 0 0\nS x 1 1\nS 6 1 2 9\nS 8 1 1\n", 5, {8}, 1, 1},
        {"at or below the base", "B 5 3 4\nS 5 4 5\nS 4 5 6\n", 5, {}, 5, 6},
        {"begun again", "B 5 0 0\nS 6 1 1\nB 0 0 0\n", 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::lib::testsupport::TempDir dir{"sentlog"};
        if (c.text) {
            ASSERT_TRUE(dir.Write("x.sent", c.text));
        }
        SentLog::Loaded was;
        auto log = SentLog::Open(dir.File("x.sent"), &was);
        ASSERT_TRUE(log) << log.error().Text();
        EXPECT_EQ(was.base, c.base);
        EXPECT_EQ(was.ids, c.ids);
        EXPECT_EQ(was.counters.written, c.written);
        EXPECT_EQ(was.counters.done, c.done);
    }
}

TEST(SentLog, RestartKeepsOnlyWhatLiesAboveAndAddsAfterIt) {
    ::lib::testsupport::TempDir dir{"sentlog"};
    const std::string path = dir.File("exporters/x.sent");  // the folder made on the way
    {
        auto log = SentLog::Open(path, nullptr);
        ASSERT_TRUE(log);
        ASSERT_FALSE((*log)->Add(3, {1, 1}));
        ASSERT_FALSE((*log)->Restart(10, {9, 12}, {4, 5}));
        EXPECT_EQ((*log)->Added(), 0u);
        ASSERT_FALSE((*log)->Add(13, {5, 6}));
        EXPECT_EQ((*log)->Added(), 1u);
    }
    EXPECT_EQ(dir.Read("exporters/x.sent"), "B 10 4 5\nS 12 4 5\nS 13 5 6\n");
    SentLog::Loaded was;
    ASSERT_TRUE(SentLog::Open(path, &was));
    EXPECT_EQ(was.base, 10);
    EXPECT_EQ(was.ids, (std::vector<std::int64_t>{12, 13}));
    EXPECT_EQ(was.counters.written, 5);
    EXPECT_EQ(was.counters.done, 6);
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::internal
