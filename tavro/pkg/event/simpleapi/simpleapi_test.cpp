#include "tavro/pkg/event/simpleapi/simpleapi.h"

#include <gtest/gtest.h>

#include <thread>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::simpleapi {
namespace {

using eventmodel::variant::RString;

class SimpleAPI : public ::testing::Test {
protected:
    void stored(std::string_view text) {
        ev.SetSetting("ApiTable", RString(std::string(text)));
        ev.Changed();
    }
    std::string stored() {
        const auto v = ev.Setting("ApiTable");
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    // "key:url:label" per entry, "!" in front of disabled ones.
    static std::string show(const Table& t) {
        std::string out;
        for (const auto& i : t)
            out += (out.empty() ? "" : " ") + std::string(i.Disabled ? "!" : "") + i.Key + ":" + i.URL + ":" + i.Label;
        return out;
    }

    eventtest::Event ev;
    Command cmd{ev.Client()};
};

TEST_F(SimpleAPI, ReadsTheThreeStoredForms) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"", ""},
        {"null", ""},
        {R"([{"Disabled":true,"Key":"b","URL":"data/list?x=1","Label":"B"},{"Key":"a","URL":"u","Label":""}])",
         "!b:data/list?x=1:B a:u:"},
        // The older form, in the order the keys first occur in the text; k3 has too few texts.
        {R"({"k2":["u2","L2","1"],"k3":["u3"],"k1":["u1","L1","0"]})", "!k2:u2:L2 k1:u1:L1"},
        {R"({"k1":["u1","L1"],"k2":["u2","L2","1"],"k3":["u3"]})", "k1:u1:L1 !k2:u2:L2"},
        // The oldest form: plain addresses.
        {R"({"a":"list/1","b":"list/2"})", "a:list/1: b:list/2:"},
    };
    for (const Case& c : cases) {
        stored(c.text);
        auto t = cmd.Get();
        ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
        EXPECT_EQ(show(*t), c.want) << c.text;
    }
    for (const std::string_view bad : {R"({"a":["u","L"],"b":"u2"})", "[1,2", R"({"a":5})"}) {
        stored(bad);
        EXPECT_FALSE(cmd.Get()) << bad;
        EXPECT_FALSE(cmd.GetOne("a")) << bad;
    }
}

TEST_F(SimpleAPI, GetOneIsExactAndFirst) {
    stored(R"([{"Key":"K","URL":"first"},{"Key":"k","URL":"lower"},{"Key":"K","URL":"second"}])");
    auto one = cmd.GetOne("K");
    ASSERT_TRUE(one && *one);
    EXPECT_EQ((*one)->URL, "first");
    EXPECT_EQ((*cmd.GetOne("k"))->URL, "lower");
    auto none = cmd.GetOne("x");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(SimpleAPI, WritesKeepOrderAndStoreTheCurrentForm) {
    // Deleting a key that is not there still rewrites an older form as an array.
    stored(R"({"k1":["u1","L1"],"k2":["u2","L2","1"]})");
    ASSERT_FALSE(cmd.Delete("none"));
    EXPECT_EQ(stored(), R"([{"Disabled":false,"Key":"k1","URL":"u1","Label":"L1"},)"
                        R"({"Disabled":true,"Key":"k2","URL":"u2","Label":"L2"}])");

    stored(R"([{"Key":"a","URL":"1"},{"Key":"b","URL":"2"},{"Key":"c","URL":"3"},{"Key":"b","URL":"4"}])");
    ASSERT_FALSE(cmd.Save({{.Key = "b", .URL = "new"}, {.Key = "d", .URL = "5"}}));
    EXPECT_EQ(show(*cmd.Get()), "a:1: c:3: b:new: d:5:");
    ASSERT_FALSE(cmd.Delete("c"));
    EXPECT_EQ(show(*cmd.Get()), "a:1: b:new: d:5:");
    ASSERT_FALSE(cmd.SaveAll({}));
    EXPECT_EQ(stored(), "[]");
}

TEST_F(SimpleAPI, RefusedWritesLeaveTheTable) {
    const std::string table = R"([{"Disabled":false,"Key":"a","URL":"1","Label":""}])";
    stored(table);
    ev.AnswerData("settings/savesettings", "", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(cmd.Save({{.Key = "b"}}));
    EXPECT_TRUE(cmd.Delete("a"));
    EXPECT_EQ(stored(), table);

    // A text no form reads stops read-change-writes; only SaveAll replaces it.
    eventtest::Event fresh;
    Command other(fresh.Client());
    fresh.SetSetting("ApiTable", RString("{broken"));
    fresh.Changed();
    EXPECT_TRUE(other.Save({{.Key = "b"}}));
    EXPECT_TRUE(other.Delete("b"));
    EXPECT_EQ(fresh.Count("settings/savesettings"), 0);
    ASSERT_FALSE(other.SaveAll({{.Key = "b", .URL = "x"}}));
    EXPECT_EQ(show(*other.Get()), "b:x:");
}

TEST_F(SimpleAPI, ConcurrentSavesAllArrive) {
    stored("[]");
    (void)cmd.Get();  // the client now holds the empty table in its cache
    constexpr int kWriters = 8;
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([this, i] { EXPECT_FALSE(cmd.Save({{.Key = "k" + std::to_string(i), .URL = "u"}})); });
    }
    writers.clear();
    ev.Changed();
    auto t = cmd.Get();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), std::size_t(kWriters)) << show(*t);
}

TEST(CreateURL, KeepsStoredParameters) {
    struct Case {
        std::string url, query, want;
    };
    const Case cases[] = {
        {"data/list?fields=Bib", "", "/_17/api/data/list?fields=Bib"},
        {"data/list", "", "/_17/api/data/list"},
        {"data/list", "page=2&lang=de", "/_17/api/data/list?page=2&lang=de"},
        {"data/list?fields=Bib", "page=2", "/_17/api/data/list?fields=Bib&page=2"},
        // A caller can neither replace nor shadow what the entry's owner published, however it spells it.
        {"data/list?fields=Bib&filter=[Contest]=1", "filter=1&FILTER=1&fil%74er=1&fields=Lastname&page=2",
         "/_17/api/data/list?fields=Bib&filter=[Contest]=1&page=2"},
        {"data/list?fields=Bib", "fields=x", "/_17/api/data/list?fields=Bib"},
        // Malformed and empty pairs are not passed on.
        {"data/list", "a%zz=1&&b=2", "/_17/api/data/list?b=2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command::CreateURL({.Key = "k", .URL = c.url}, "17", c.query), c.want) << c.url << " + " << c.query;
    }
}

}  // namespace
}  // namespace tavro::event::simpleapi
