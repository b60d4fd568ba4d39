#include "tavro/pkg/event/newfile/defaultlists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::newfile {
namespace {

namespace record = eventmodel::record;
using eventmodel::page::Format;

class DefaultLists_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::map<std::string, std::string> items;
        for (const auto k : TranslationKeys()) items[std::string(k)] = "~" + std::string(k);
        lang = eventtest::NewTranslation("en", items);
        empty = eventtest::NewTranslation("xx", {});
    }
    static void TearDownTestSuite() {
        lang.reset();
        empty.reset();
    }
    static std::vector<List> build(std::int64_t type, std::int64_t country = 276, std::int64_t mode = 0,
                                   std::int64_t laps = 0) {
        return DefaultLists(type, country, mode, laps, *lang);
    }
    static std::vector<std::string> names(const std::vector<List>& lists) {
        std::vector<std::string> out;
        for (const auto& l : lists) out.push_back(l.Name);
        return out;
    }
    static const List& named(const std::vector<List>& lists, std::string_view name) {
        for (const auto& l : lists) {
            if (l.Name == name) return l;
        }
        throw std::runtime_error("no list " + std::string(name));
    }
    static std::string expressions(const List& l) {
        std::string out;
        for (const auto& f : *l.Fields) out += f.Expression + " | ";
        return out;
    }

    static std::shared_ptr<const Translation> lang, empty;
};
std::shared_ptr<const Translation> DefaultLists_::lang, DefaultLists_::empty;

TEST_F(DefaultLists_, Golden) {
    struct Case {
        std::string file;
        std::int64_t type, country, mode, laps;
    };
    const Case cases[] = {
        {"type1", 1, 276, 0, 0}, {"type1-840", 1, 840, 0, 0}, {"type1-250", 1, 250, 0, 0}, {"type3", 3, 276, 0, 0},
        {"type4", 4, 276, 0, 0}, {"type5", 5, 276, 0, 0},     {"type6", 6, 840, 0, 3},     {"type7-250", 7, 250, 0, 0},
        {"type8", 8, 276, 0, 0}, {"type9", 9, 276, 0, 0},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = "testdata/lists/" + c.file + ".json";
        const std::string got = record::ToJSON(build(c.type, c.country, c.mode, c.laps)) + "\n";
        if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << got;
            continue;
        }
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, want) << c.file;
    }
}

TEST_F(DefaultLists_, EveryListedKeyIsUsed) {
    std::string all;
    for (std::int64_t type : {1, 3, 4, 5, 6, 8, 9})
        all += record::ToJSON(build(type, 840, 0, 101)) + record::ToJSON(build(type, 250, 0, 3));
    for (const auto k : TranslationKeys()) EXPECT_NE(all.find("~" + std::string(k)), std::string::npos) << k;
}

TEST_F(DefaultLists_, CountsByTypeAndCountry) {
    struct Case {
        std::int64_t type, country;
        std::size_t lists;
    };
    for (const Case& c : {Case{1, 276, 17}, Case{7, 276, 17}, Case{1, 250, 18}, Case{7, 250, 18}, Case{3, 250, 17},
                          Case{6, 250, 20}, Case{4, 276, 17}, Case{8, 276, 16}, Case{6, 276, 20}, Case{5, 250, 12},
                          Case{0, 276, 17}, Case{2, 840, 17}, Case{9, 276, 17}}) {
        EXPECT_EQ(build(c.type, c.country).size(), c.lists) << c.type << "/" << c.country;
    }
    // Types 1 and 7 get the same lists, as do all types without lists of their own.
    EXPECT_EQ(record::ToJSON(build(7, 250)), record::ToJSON(build(1, 250)));
    EXPECT_EQ(record::ToJSON(build(0)), record::ToJSON(build(9)));
    EXPECT_EQ(record::ToJSON(build(2)), record::ToJSON(build(9)));
    // The mode counts for type 4 only.
    EXPECT_EQ(record::ToJSON(build(1, 276, 1)), record::ToJSON(build(1)));

    const auto team = names(build(5));
    EXPECT_EQ(
        std::vector<std::string>(team.begin() + 5, team.end()),
        (std::vector<std::string>{
            "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_TEAMLIST", "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_TEAMEVENT2",
            "~YVK_LIST_CATPRESENTERANNOUNCER|~YVK_LIST_NAME_TEAMEVENT2", "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_TEAMEVENT",
            "~YVK_LIST_CATPRESENTERANNOUNCER|~YVK_LIST_NAME_TEAMEVENT", "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_LAPDETAILS",
            "~YVK_LIST_CATCHECK|~YVK_LIST_NAME_CHECKMINLAP"}));
}

TEST_F(DefaultLists_, LapSelectorAtItsLimits) {
    const std::string live = "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_RESULTSLIVE";
    struct Case {
        std::int64_t laps;
        std::size_t entries;
        std::int64_t last;
    };
    for (const Case& c : {Case{-1, 1, -1}, Case{0, 2, 2000}, Case{5, 7, 2005}, Case{100, 102, 2100}}) {
        const List l = named(build(6, 276, 0, c.laps), live);
        ASSERT_TRUE(l.SelectorResults) << c.laps;
        ASSERT_EQ(l.SelectorResults->size(), c.entries) << c.laps;
        EXPECT_EQ(l.SelectorResults->front().ResultID, -1);
        EXPECT_EQ(l.SelectorResults->back().ResultID, c.last) << c.laps;
        EXPECT_TRUE(expressions(l).ends_with("SelectorName | SelectorTimeText | ")) << expressions(l);
    }
    const List many = named(build(6, 276, 0, 101), live);
    EXPECT_TRUE(!many.SelectorResults || many.SelectorResults->empty());
    EXPECT_TRUE(expressions(many).ends_with("~YVK_NEW_NUMBER | TIMETEXT | ")) << expressions(many);
}

TEST_F(DefaultLists_, TimeColumnsByTypeCountryAndMode) {
    const std::string results = "~YVK_LIST_CATRESULTS|~YVK_LIST_NAME_RESULTLIST";
    struct Case {
        std::int64_t type, country, mode;
        std::string tail;  // the columns after the club
    };
    const Case cases[] = {
        {1, 276, 0, "~YVK_NEW_TNFINISH.CHIP | ~YVK_NEW_TNFINISH.GUN | "},
        {7, 840, 0, "~YVK_NEW_TNFINISH.PACE | ~YVK_NEW_TNFINISH.CHIP | ~YVK_NEW_TNFINISH.GUN | "},
        {4, 276, 0,
         "~YVK_NEW_TNSHOOTING1 | ~YVK_NEW_TNSHOOTING2 | ~YVK_NEW_TNSHOOTING3 | ~YVK_NEW_TNSHOOTING4 | "
         "~YVK_NEW_TNPENALTY | TIMETEXT | "},
        {4, 276, 1,
         "~YVK_NEW_TNSHOOTING1 | ~YVK_NEW_TNSHOOTING2 | ~YVK_NEW_TNSHOOTING3 | ~YVK_NEW_TNSHOOTING4 | TIMETEXT | "},
        {8, 276, 0, "TIMETEXT | ~YVK_NEW_TNPOINTS | "},
        {9, 840, 0, "TIMETEXT | "},
    };
    for (const Case& c : cases) {
        const std::string got = expressions(named(build(c.type, c.country, c.mode), results));
        EXPECT_TRUE(got.ends_with("Club | " + c.tail)) << c.type << "/" << c.country << "/" << c.mode << ": " << got;
    }
    // The live list has no pace column even in the United States.
    EXPECT_EQ(expressions(named(build(1, 840), "~YVK_LIST_CATONLINE|~YVK_LIST_NAME_RESULTSLIVE")).find(".PACE"),
              std::string::npos);
    // Only the presenter lists of types 1 and 7 end with the gap to the leader.
    EXPECT_TRUE(expressions(named(build(7), "~YVK_LIST_CATPRESENTERANNOUNCER|~YVK_LIST_NAME_TOP5"))
                    .ends_with(".Gender.GapTop | "));
    EXPECT_EQ(expressions(named(build(3), "~YVK_LIST_CATPRESENTERANNOUNCER|~YVK_LIST_NAME_TOP5")).find("GapTop"),
              std::string::npos);
}

TEST_F(DefaultLists_, LandscapeLists) {
    // Types 3 and 4 turn the lists with time columns (6, 9 to 15) landscape; the address list always is.
    for (std::int64_t type : {1, 3, 4, 8}) {
        const auto lists = build(type);
        std::string landscape;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            if (lists[i].PageFormat == Format::kLandscape) landscape += std::to_string(i + 1) + " ";
        }
        EXPECT_EQ(landscape, type == 3 || type == 4 ? "3 6 9 10 11 12 13 14 15 " : "3 ") << type;
    }
    List bare = lists::NewList("x");
    bare.Fields.reset();
    addTimeFields(bare, 3, 276, 0, 1, *lang);
    EXPECT_EQ(bare.PageFormat, Format::kLandscape);
    EXPECT_EQ(bare.Fields->size(), 6u);
}

TEST_F(DefaultLists_, FrenchExportOnlyForFrenchMarathons) {
    const std::string exportName = "~YVK_LIST_CATRESULTS|Export e-Logica";
    for (const auto& [type, country, want] :
         {std::tuple{1, 250, true}, {7, 250, true}, {3, 250, false}, {6, 250, false}, {1, 276, false}}) {
        const auto n = names(build(type, country));
        EXPECT_EQ(std::ranges::count(n, exportName), want ? 1 : 0) << type << "/" << country;
    }
    const auto french = build(1, 250);
    const List& e = named(french, exportName);
    EXPECT_EQ(e.Fields->size(), 40u);
    EXPECT_EQ((*e.Fields)[8].Label, "j'autorise l'affichage de mon résu");
    EXPECT_EQ((*e.Fields)[28].Expression, "\"Généré par ZELVAR 14\"");
    EXPECT_EQ(std::ranges::count(e.Remarks, '\n'), 4);
}

// The lists as the lists feature stores them on a fake event server.
class SavedLists : public DefaultLists_ {
protected:
    std::vector<std::string> savedNames() {
        std::vector<std::string> out;
        for (const auto& r : ev.Log()) {
            if (r.Path != "settings/savesettings") continue;
            const auto pos = r.Body.find("\"List_");
            if (pos != std::string::npos) out.push_back(r.Body.substr(pos + 6, r.Body.find('"', pos + 6) - pos - 6));
        }
        return out;
    }
    std::optional<List> stored(std::string_view name) {
        const auto v = ev.Setting("List_" + std::string(name));
        if (!v) return std::nullopt;
        auto l = lists::Unmarshal(eventmodel::variant::ToString(*v), name);
        return l ? std::optional<List>(*l) : std::nullopt;
    }

    eventtest::Event ev;
    lists::Command cmd{ev.Client(), "17"};
};

TEST_F(SavedLists, InTableOrderWithoutTranslation) {
    ASSERT_FALSE(defaultLists(cmd, 1, 250, 0, 0, *lang));
    const auto built = build(1, 250);
    EXPECT_EQ(savedNames(), names(built));
    for (const List& l : built) {
        const auto s = stored(l.Name);
        ASSERT_TRUE(s) << l.Name;
        EXPECT_EQ(expressions(*s), expressions(l)) << l.Name;
        EXPECT_EQ(s->HeadLine2, l.HeadLine2);
        // The lists feature numbers alignments and gives orders their size.
        for (const auto& f : *s->Fields) EXPECT_GE(f.Alignment, 1) << l.Name;
        for (const auto& o : *s->Orders) EXPECT_NE(o.FontSize, 0) << l.Name;
    }
}

TEST_F(SavedLists, MissingTextsCollapseNamesAndTheLaterSaveWins) {
    ASSERT_FALSE(defaultLists(cmd, 1, 276, 0, 0, *empty));
    const auto built = DefaultLists(1, 276, 0, 0, *empty);
    EXPECT_EQ(built[0].Name, "| 123");
    EXPECT_EQ(built[2].Name, "|");
    const auto s = stored("|");
    ASSERT_TRUE(s);
    EXPECT_EQ(expressions(*s), expressions(built.back())) << "the last list named \"|\" is the one kept";
}

TEST_F(SavedLists, FirstRefusalStops) {
    const auto built = build(1);
    ev.AnswerData("settings/savesettings", "List_" + built[2].Name, {.Code = -500, .Body = R"({"error":"disk full"})"});
    const auto err = defaultLists(cmd, 1, 276, 0, 0, *lang);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(built[2].Name), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find(built[1].Name), std::string::npos) << err.Text();
    EXPECT_NE(err.Text().find("disk full"), std::string::npos) << err.Text();
    EXPECT_TRUE(stored(built[0].Name));
    EXPECT_TRUE(stored(built[1].Name));
    EXPECT_FALSE(stored(built[2].Name));
    EXPECT_FALSE(stored(built[3].Name));
    EXPECT_EQ(savedNames().size(), 3u);
}

}  // namespace
}  // namespace tavro::event::newfile
