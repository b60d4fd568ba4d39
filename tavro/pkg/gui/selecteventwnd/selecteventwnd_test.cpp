#include "tavro/pkg/gui/selecteventwnd/selecteventwnd.h"

#include <gtest/gtest.h>

namespace tavro::gui::selecteventwnd {
namespace {

namespace dt = eventmodel::datetime;

std::vector<Event> sample() {
    return {
        {.ID = "A17", .EventName = "{de:Stadtlauf|en:City Run}", .EventDate = dt::New(2023, 5, 7, 0, 0, 0)},
        {.ID = "B20", .EventName = "Marathon", .EventDate = dt::New(2025, 1, 31, 9, 30, 0)},
        {.ID = "C05", .EventName = "Cross", .EventDate = dt::New(2024, 11, 2, 0, 0, 0)},
    };
}

struct Answer {
    std::string id;
    bool ok;
    int calls = 0;
};

std::shared_ptr<Picker> picker(Answer& a) {
    return SelectEvent(
        {.title = "Pick",
         .text = [](std::string_view k) { return k == "MAIN_GEN_ALL" ? std::string("All") : std::string(); },
         .lang = "en",
         .events = sample(),
         .callback =
             [&a](std::string id, bool ok) {
                 a = {std::move(id), ok, a.calls + 1};
             }});
}

TEST(Picker, RowsTabsAndStart) {
    Answer a;
    auto p = picker(a);
    EXPECT_EQ(p->Tabs(), (std::vector<std::string>{"All", "2025", "2024", "2023"}));
    EXPECT_EQ(p->Shown(),
              (std::vector<std::string>{"[07.05.2023] [A17] City Run", "[31.01.2025 09:30:00] [B20] Marathon",
                                        "[02.11.2024] [C05] Cross"}));
    EXPECT_EQ(p->SelectedID(), "");
}

TEST(Picker, FiltersByYearAndCaseBlindSearchInEveryPart) {
    struct Case {
        std::string tab, search;
        std::vector<std::string> ids;  // first bracket after the date
    };
    const Case cases[] = {
        {"All", "MARATHON", {"B20"}},        {"All", "a17", {"A17"}},  // the ID part
        {"All", ".2024]", {"C05"}},                                    // the date part
        {"All", "r", {"A17", "B20", "C05"}}, {"2024", "", {"C05"}},   {"2024", "marathon", {}},
        {"All", "", {"A17", "B20", "C05"}},
    };
    for (const auto& c : cases) {
        Answer a;
        auto p = picker(a);
        p->ChooseTab(c.tab);
        p->SetSearch(c.search);
        std::vector<std::string> ids;
        for (const auto& row : p->Shown()) ids.push_back(row.substr(row.find("] [") + 3, 3));
        EXPECT_EQ(ids, c.ids) << c.tab << " / " << c.search;
    }
}

TEST(Picker, SubmitAnswersTheChosenRowOnceAndFilteringClearsIt) {
    Answer a;
    auto p = picker(a);
    p->ChooseTab("2025");
    p->ChooseRow(0);
    EXPECT_EQ(p->SelectedID(), "B20");
    p->SetSearch("mara");
    EXPECT_EQ(p->SelectedID(), "") << "a new filter clears the selection";
    p->ChooseRow(0);
    p->List().TypedKey("KP_Enter");
    EXPECT_FALSE(p->Open());
    EXPECT_EQ(a.id, "B20");
    EXPECT_TRUE(a.ok);
    p->Cancel();
    EXPECT_EQ(a.calls, 1);
}

TEST(Picker, OKWithoutSelectionAndCancelAnswerEmpty) {
    for (bool cancel : {false, true}) {
        Answer a;
        auto p = picker(a);
        if (cancel) {
            p->ChooseRow(1);
            p->Cancel();
        } else {
            p->ChooseRow(7);  // past the list: nothing chosen
            p->Submit();
        }
        EXPECT_EQ(a.id, "");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.calls, 1);
    }
}

TEST(SubmitOnEnterList, EnterKeysSubmitArrowsMove) {
    int submits = 0;
    std::vector<std::size_t> selected;
    auto list = NewSubmitOnEnterList([] { return std::size_t{3}; }, [](std::size_t i) { return std::to_string(i); },
                                     [&](std::size_t i) { selected.push_back(i); }, [&] { ++submits; });
    EXPECT_TRUE(list->TypedKey("Down"));
    EXPECT_TRUE(list->TypedKey("Down"));
    EXPECT_TRUE(list->TypedKey("Down"));
    EXPECT_TRUE(list->TypedKey("Up"));
    EXPECT_FALSE(list->TypedKey("a"));
    EXPECT_EQ(selected, (std::vector<std::size_t>{0, 1, 2, 1}));
    EXPECT_EQ(submits, 0);
    list->TypedKey("Return");
    list->TypedKey("KP_Enter");
    EXPECT_EQ(submits, 2);
}

}  // namespace
}  // namespace tavro::gui::selecteventwnd
