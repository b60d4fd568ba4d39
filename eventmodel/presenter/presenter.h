// presenter: the live display of an event for screens at the venue, reached through its key. A
// presenter is made of screens; each screen places windows that show lists, clocks, pictures, QR
// codes, last reads, search lists, statistics and participant details, fed by the event's triggers.
// The record holds no logic: the web server keeps each presenter as JSON in the event setting
// "Presenter_" + name and runs it through its presenters feature.
//
// JSON: the record codec's form (eventmodel/record): every key always written, absent lists, maps and
// records as null, a zero DateTime as ""; reading matches keys without regard to case. A window's
// Details keep their values in the JSON form of their kinds.
//
//   auto p = record::FromJSON<presenter::Presenter>(setting);
//   const presenter::Window& w = (*(*p->Screens)[0].Windows)[1];
//   std::string json = record::ToJSON(*p);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variantmap.h"

namespace eventmodel::presenter {

using datetime::DateTime;

// The size of the display the layout is made for.
struct DisplayDimensions {
    std::int64_t Width = 0;
    std::int64_t Height = 0;
};

// One style setting of a window.
struct Style {
    std::string Attribute{};
    std::string Value{};
};

// One window of a screen.
struct Window {
    std::string ItemType{};  // "html", "list", "clock", "image", "qrcode", "chipcheck", "countdown", ...
    std::string ItemName{};  // list, picture, statistics report, certificate layout or text, by item type
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    record::List<std::int64_t> Contests{};
    record::List<std::int64_t> Results{};
    record::List<std::string> TimingPoints{};
    record::List<std::string> Splits{};
    std::string ScrollMode{};
    std::int64_t PageTime = 0;
    std::int64_t FontSize = 0;
    std::int64_t ScrollBar = 0;
    std::string Filter{};
    bool ShowFilter = false;
    bool IgnoreManualPassings = false;
    record::List<presenter::Style> Styles{};
    std::int64_t Rotation = 0;
    std::optional<variant::VariantMap> Details{};  // settings of details windows
};

struct Screen {
    bool Disabled = false;
    std::string Title{};
    std::string BackgroundColor{};
    std::string BackgroundImage{};
    std::string CSS{};
    record::List<Window> Windows{};
    std::string LayoutMode{};
};

struct Presenter {
    std::string Name{};
    std::string Key{};  // access key, part of the presenter's address
    std::string Title{};
    bool Enabled = false;
    DateTime EnabledFrom{};  // zero: no limit
    DateTime EnabledTo{};
    std::string SwitchMode{};
    bool AutoHideTabs = false;
    record::List<Screen> Screens{};
    std::string CSS{};
    std::optional<presenter::DisplayDimensions> DisplayDimensions{};
};

const record::Table& JSONTable(const presenter::DisplayDimensions*);
const record::Table& JSONTable(const presenter::Style*);
const record::Table& JSONTable(const Window*);
const record::Table& JSONTable(const Screen*);
const record::Table& JSONTable(const Presenter*);

}  // namespace eventmodel::presenter
