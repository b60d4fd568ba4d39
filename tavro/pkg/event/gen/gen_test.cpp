#include "tavro/pkg/event/gen/gen.h"

#include <gtest/gtest.h>

#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::gen {
namespace {

using eventmodel::variant::RString;
using Names = std::vector<std::string>;

TEST(SortItems, Table) {
    struct Case {
        const char* what;
        Names names;
        std::string order;
        Names want;
    };
    const Case cases[] = {
        {"empty order leaves all as given", {"b|x", "A", "a|y"}, "", {"b|x", "A", "a|y"}},
        {"listed first, unlisted stay last", {"A", "B", "C"}, "B\nA", {"B", "A", "C"}},
        {"the given order does not matter for listed names", {"C", "A", "B"}, "B\nA", {"B", "A", "C"}},
        {"group parts upper-cased, one group", {"x", "g|b", "g|a", "G|c"}, "g|a", {"x", "g|a", "g|b", "G|c"}},
        {"leading bar is no group", {"z|1", "|a", "b"}, "", {"z|1", "|a", "b"}},
        {"leading bar sorts ungrouped", {"z|1", "|a", "b"}, "b\n|a", {"b", "|a", "z|1"}},
        {"Unicode upper-casing: ä and Ä one group", {"ä|1", "Ä|2", "b|3"}, "x", {"b|3", "ä|1", "Ä|2"}},
        {"a CR stays part of the line", {"A", "B"}, "B\r\nA", {"A", "B"}},
        {"a repeated line counts at its last place", {"A", "B"}, "A\nB\nA", {"B", "A"}},
        {"empty lines count", {"A", "B"}, "B\n\n\nA", {"B", "A"}},
        {"case-sensitive lines", {"a", "B"}, "B\nA", {"B", "a"}},
    };
    for (const auto& c : cases) {
        Names n = c.names;
        EXPECT_EQ(SortItems(n, c.order), c.want) << c.what;
    }
}

struct Obj {
    std::string name, body;
};

Codec<Obj> ObjCodec() {
    return {
        .encode = [](Obj& o) -> errors::Result<std::string> { return o.body; },
        .decode = [](std::string_view text, std::string_view name) -> errors::Result<Obj> {
            return Obj{std::string(name), std::string(text)};
        },
        .name = [](Obj& o) -> std::string& { return o.name; },
        .make =
            [](std::string_view name) {
                return Obj{std::string(name), "{}"};
            },
    };
}

class Named : public ::testing::Test {
protected:
    Named() : store(ev.Client(), kLabel, ObjCodec()) {
        ev.SetSetting("Label_Bib", RString(R"({"n":1})"));
        ev.SetSetting("Label_Sheet", RString(R"({"n":2})"));
        ev.SetSetting("Label_", RString("bare"));
        ev.SetSetting("LabelsOrder", RString("Sheet"));
        // The event server answers a setting the event lacks with the empty text.
        ev.AnswerData("settings/getsettings", "Label_None", {.Code = 0, .Body = R"({"Label_None":""})"});
    }
    std::string value(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    void expectUnchanged() {
        EXPECT_EQ(value("Label_Bib"), R"({"n":1})");
        EXPECT_EQ(value("Label_Sheet"), R"({"n":2})");
    }
    eventtest::Event ev;
    Objects<Obj> store;
};

TEST_F(Named, NamesSortedWithoutBarePrefix) {
    const auto names = store.Names();
    ASSERT_TRUE(names) << names.error().Text();
    EXPECT_EQ(*names, (Names{"Sheet", "Bib"}));
    EXPECT_TRUE(*store.Exists("bIB"));
    EXPECT_FALSE(*store.Exists("Other"));
}

TEST_F(Named, ExistsIsFalseWhenNamesFail) {
    ev.AnswerData("settings/settingnamesbyprefix", "", {.Code = -500, .Body = R"({"error":"down"})"});
    const auto ok = store.Exists("Bib");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok);
}

TEST_F(Named, BadInputGivesMessageAndChangesNothing) {
    struct Case {
        const char* what;
        std::function<errors::Error()> op;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {"new empty", [&] { return ErrorOf(store.New("")); }, 400, "no name given"},
        {"new taken other case", [&] { return ErrorOf(store.New("BIB")); }, 400, "label BIB already existing"},
        {"get missing", [&] { return ErrorOf(store.Get("None")); }, 404, "label None not found"},
        {"delete empty", [&] { return store.Delete(""); }, 400, "no name given"},
        {"rename empty", [&] { return store.Rename("", "X"); }, 400, "no name given"},
        {"rename empty new", [&] { return store.Rename("Bib", ""); }, 400, "no newname given"},
        {"rename to taken", [&] { return store.Rename("Bib", "sheet"); }, 400, "label sheet already existing"},
        {"rename missing", [&] { return store.Rename("None", "Free"); }, 404, "label None not found"},
        {"copy empty new", [&] { return store.Copy("Bib", ""); }, 400, "no newname given"},
        {"copy to own name other case", [&] { return store.Copy("Bib", "BIB"); }, 400, "label BIB already existing"},
        {"copy missing", [&] { return store.Copy("None", "Free"); }, 404, "label None not found"},
    };
    for (const auto& c : cases) {
        const auto err = c.op();
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(errors::No(err), c.code) << c.what;
        EXPECT_EQ(err.Text(), c.text) << c.what;
        expectUnchanged();
        EXPECT_EQ(ev.SettingNames().size(), 4u) << c.what;
    }
}

TEST_F(Named, NewCopyRename) {
    ASSERT_TRUE(store.New("Fresh"));
    EXPECT_EQ(value("Label_Fresh"), "{}");
    ASSERT_FALSE(store.Copy("Bib", "Bib 2")) << "copy";
    EXPECT_EQ(value("Label_Bib 2"), R"({"n":1})");
    ASSERT_FALSE(store.Rename("Bib 2", "Moved"));
    EXPECT_EQ(value("Label_Bib 2"), "<none>");
    EXPECT_EQ(value("Label_Moved"), R"({"n":1})");
}

TEST_F(Named, RenameToOtherCaseStoresNewCase) {
    ASSERT_FALSE(store.Rename("Bib", "BIB"));
    const auto names = ev.SettingNames();
    EXPECT_NE(std::ranges::find(names, "Label_BIB"), names.end());
    EXPECT_EQ(std::ranges::find(names, "Label_Bib"), names.end());
    EXPECT_EQ(value("Label_BIB"), R"({"n":1})");
}

TEST_F(Named, FailedSaveDuringRenameKeepsTheOldObject) {
    ev.AnswerData("settings/savesettings", "Moved", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(store.Rename("Bib", "Moved"));
    expectUnchanged();
    EXPECT_EQ(value("Label_Moved"), "<none>");
    // A change of case only deletes first, and puts the old object back.
    ev.AnswerData("settings/savesettings", "BIB", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(store.Rename("Bib", "BIB"));
    expectUnchanged();
}

TEST_F(Named, CopyIsRenewedAndAFailedRenewalStoresNothing) {
    auto codec = ObjCodec();
    int renewals = 0;
    codec.renew = [&](Obj& o) -> errors::Error {
        if (o.name == "Refused") return Fail("no key drawn", 500);
        o.body = R"({"n":"new key"})";
        ++renewals;
        return {};
    };
    const Objects<Obj> keyed(ev.Client(), kLabel, codec);
    ASSERT_FALSE(keyed.Copy("Bib", "Bib 2"));
    EXPECT_EQ(value("Label_Bib 2"), R"({"n":"new key"})");
    ASSERT_FALSE(keyed.Rename("Bib 2", "Bib 3"));  // a rename keeps what the object holds
    EXPECT_EQ(value("Label_Bib 3"), R"({"n":"new key"})");
    EXPECT_EQ(renewals, 1);
    const auto err = keyed.Copy("Bib", "Refused");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "no key drawn");
    EXPECT_EQ(value("Label_Refused"), "<none>");
    expectUnchanged();
}

// A command of the kind as its callers' tests stand it in: without a client.
struct StandIn : gen::Named<Obj> {
    StandIn() : gen::Named<Obj>(nullptr, kLabel, ObjCodec()) {}
};

TEST(NamedCommand, WithoutClientEveryCallFails) {
    const StandIn c;
    const std::function<errors::Error()> calls[] = {
        [&] { return ErrorOf(c.Names()); },     [&] { return ErrorOf(c.Exists("A")); },
        [&] { return ErrorOf(c.Sort({"A"})); }, [&] { return ErrorOf(c.SortFunc()({"A"})); },
        [&] { return ErrorOf(c.Get("A")); },    [&] { return ErrorOf(c.Get("")); },
        [&] { return ErrorOf(c.New("A")); },    [&] { return c.Save({"A", "{}"}); },
        [&] { return c.Delete("A"); },          [&] { return c.Rename("A", "B"); },
        [&] { return c.Copy("A", "B"); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        const auto err = calls[i]();
        ASSERT_TRUE(err) << i;
        EXPECT_EQ(err.Text(), "not connected") << i;
    }
}

}  // namespace
}  // namespace tavro::event::gen
