// selecteventwnd: the dialog that picks one online event from a list. Rows read
// "[dd.mm.yyyy] [ID] Name"; tabs above the list choose a year ("all" first, then the years from the
// newest), a search entry keeps the rows whose lower-cased text contains the lower-cased search. Choosing
// a row selects its ID; OK or Enter in the list answers it (an empty ID and false without a selection),
// Cancel and every other way out answer "" and false. The callback runs once.
//
//   auto picker = selecteventwnd::SelectEvent({.title = "Check out", .text = tr, .lang = "de", .events = list,
//                                              .callback = [](std::string id, bool ok) { ... }});
//   picker->Draw();   // on the UI thread inside a frame
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"

namespace tavro::gui::selecteventwnd {

// One online event as the check-out receives it.
struct Event {
    std::string ID{};
    std::int64_t UserID = 0;
    std::string UserName{};
    bool CheckedOut = false;
    std::string EventName{};  // possibly multi-language
    eventmodel::datetime::DateTime EventDate{};
};

// Returns the row text: "[" date (dd.mm.yyyy, with " hh:mm:ss" unless midnight, "" when empty) "] ["
// ID "] " and the event name's part for the language.
std::string RowText(const Event& e, std::string_view lang);

// Returns the indexes of rows whose lower-cased text contains lowerSearch (all for an empty search),
// taking only the rows listed in base.
std::vector<std::size_t> filterRows(const std::vector<std::string>& lowerRows, const std::vector<std::size_t>& base,
                                    std::string_view lowerSearch);

// A list whose Enter (and keypad Enter) calls onSubmit; every other key moves in the list as usual.
class SubmitOnEnterList {
public:
    SubmitOnEnterList(std::function<std::size_t()> length, std::function<std::string(std::size_t)> item,
                      std::function<void(std::size_t)> selected, std::function<void()> submit);
    // Handles a key typed while the list has the focus: "Return" and "KP_Enter" submit, "Up" and
    // "Down" move the selection; returns whether the key was used.
    bool TypedKey(std::string_view key);
    // Selects the row (-1: none) without calling back.
    void Select(int row) { selected_ = row; }
    void UnselectAll() { selected_ = -1; }
    int Selected() const { return selected_; }
    // Draws the rows as selectables in a child region of that size.
    void Draw(float width, float height);

private:
    std::function<std::size_t()> length_{};
    std::function<std::string(std::size_t)> item_{};
    std::function<void(std::size_t)> onSelected_;
    std::function<void()> onSubmit_;
    int selected_ = -1;
};
// Returns a new list over the functions.
std::shared_ptr<SubmitOnEnterList> NewSubmitOnEnterList(std::function<std::size_t()> length,
                                                        std::function<std::string(std::size_t)> item,
                                                        std::function<void(std::size_t)> selected,
                                                        std::function<void()> submit);

struct Options {
    std::string title{};
    std::function<std::string(std::string_view key)> text{};  // the translation
    std::string lang{};                                       // its language code
    std::vector<Event> events{};
    std::function<void(std::string id, bool ok)> callback{};
};

class Picker {
public:
    explicit Picker(Options o);
    // The tab texts: the all-events tab, then the years from the highest.
    const std::vector<std::string>& Tabs() const { return tabs_; }
    // Chooses the tab with that text and filters again.
    void ChooseTab(const std::string& tab);
    // Changes the search text and filters again.
    void SetSearch(std::string search);
    // Returns the rows shown, in their order.
    std::vector<std::string> Shown() const;
    // Chooses a row of the shown list (out of range: nothing).
    void ChooseRow(std::size_t row);
    std::string SelectedID() const;
    // OK or Enter: answers the selected ID and true, else "" and false; hides the picker.
    void Submit();
    // Cancel: hides the picker and answers "" and false.
    void Cancel();
    bool Open() const;
    SubmitOnEnterList& List() { return *list_; }
    // Draws the picker (600 × 400) as an ImGui modal while it is open.
    void Draw();

private:
    void filterLocked();
    void answer(std::string id, bool ok);
    Options o_;
    mutable std::recursive_mutex mu_;
    std::vector<std::string> rows_, lowerRows_;
    std::map<std::int64_t, std::vector<std::size_t>, std::greater<>> byYear_;
    std::vector<std::size_t> all_, shown_;
    std::vector<std::string> tabs_;
    std::string year_, search_, selectedID_;
    std::shared_ptr<SubmitOnEnterList> list_;
    bool open_ = true;
};

// Returns the picker, shown (the window draws it).
std::shared_ptr<Picker> SelectEvent(Options o);

}  // namespace tavro::gui::selecteventwnd
