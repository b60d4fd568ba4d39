// The window's file table: one headless frame of the table widget over 1,000 rows × 6 columns beside a
// plain ImGui table with a list clipper over the same texts, and a rebuild of the rows of 100 events
// from the typed client's cache beside the same rows built by hand.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "bench/support/allocs.h"
#include "eventmodel/variant/variant.h"
#include "lib/desktop/desktop.h"
#include "lib/helpers/timetext.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/gui/files.h"
#include "tavro/pkg/gui/gui.h"
#include "tavro/pkg/gui/widgets/table.h"

namespace {

using namespace tavro;
using Row = std::array<std::string, 6>;
constexpr float kWidths[] = {160, 80, 80, 100, 120, 400};

const std::vector<Row>& texts() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out;
        for (int i = 0; i < 1000; ++i) {
            out.push_back({"City Run " + std::to_string(i), "17.05.2026", std::to_string(100000 + i), "-",
                           "event" + std::to_string(i) + ".qel", "/home/anna/Events/2026"});
        }
        return out;
    }();
    return rows;
}

std::shared_ptr<gui::widgets::Table> newTable() {
    auto t = std::make_shared<gui::widgets::Table>();
    t->Length = [] { return gui::widgets::Table::Length_t{std::int64_t(texts().size()), 6}; };
    t->CreateCell = [] { return lib::desktop::NewLabel("0123456789"); };
    t->UpdateCell = [](gui::widgets::TableCellID id, lib::desktop::Widget& w) {
        static_cast<lib::desktop::Label&>(w).Text = texts()[std::size_t(id.Row)][std::size_t(id.Col)];
    };
    t->ShowHeaderRow = true;
    t->CreateHeader = [] { return lib::desktop::NewLabel("012345678901"); };
    t->UpdateHeader = [](gui::widgets::TableCellID id, lib::desktop::Widget& w) {
        static_cast<lib::desktop::Label&>(w).Text = "Column " + std::to_string(id.Col);
    };
    for (int c = 0; c < 6; ++c) t->SetColumnWidth(c, kWidths[c]);
    t->Select({3, 0});
    return t;
}

// A plain ImGui table of the same texts: fixed widths, a frozen header row, a list clipper.
struct BareTable final : lib::desktop::Widget {
    int firstShown = -1, endShown = -1;
    lib::desktop::Size MinSize() const override { return {}; }
    void Draw(lib::desktop::Pos at, lib::desktop::Size size) override {
        ImGui::SetCursorScreenPos({at.X, at.Y});
        if (!ImGui::BeginTable("bare", 6,
                               ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit,
                               {size.W, size.H})) {
            return;
        }
        for (float w : kWidths) ImGui::TableSetupColumn("Column", ImGuiTableColumnFlags_WidthFixed, w);
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(int(texts().size()));
        while (clipper.Step()) {
            if (firstShown < 0) firstShown = clipper.DisplayStart;
            endShown = clipper.DisplayEnd;
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                if (r == 3) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg1, IM_COL32(33, 150, 243, 63));
                for (int c = 0; c < 6; ++c) {
                    ImGui::TableSetColumnIndex(c);
                    const std::string& s = texts()[std::size_t(r)][std::size_t(c)];
                    ImGui::TextUnformatted(s.data(), s.data() + s.size());
                }
            }
        }
        ImGui::EndTable();
    }
};

void BM_TableFrame1000(benchmark::State& state) {
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(std::make_shared<gui::tavroTheme>());
    auto table = newTable();
    BareTable bare;
    for (int i = 0; i < 3; ++i) {
        screen.Frame({1000, 600}, *table);
        screen.Frame({1000, 600}, bare);
    }
    // Both show the rows from the first on, the same texts in them.
    auto* first = dynamic_cast<lib::desktop::Label*>(table->CellObject({0, 4}));
    if (!first || first->Text != texts()[0][4] || bare.firstShown != 0 || table->VisibleRows().First != 0) {
        return state.SkipWithError("the two tables show different rows");
    }
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(screen.Frame({1000, 600}, *table));
    state.counters["allocs/frame"] = double(bench::support::Allocations() - before) / double(state.iterations());
    lib::desktop::SetTheme(nullptr);
}

void BM_BareImGuiTableClipper(benchmark::State& state) {
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(std::make_shared<gui::tavroTheme>());
    BareTable bare;
    for (int i = 0; i < 3; ++i) screen.Frame({1000, 600}, bare);
    const std::int64_t before = bench::support::Allocations();
    for (auto _ : state) benchmark::DoNotOptimize(screen.Frame({1000, 600}, bare));
    state.counters["allocs/frame"] = double(bench::support::Allocations() - before) / double(state.iterations());
    lib::desktop::SetTheme(nullptr);
}
BENCHMARK(BM_TableFrame1000);
BENCHMARK(BM_BareImGuiTableClipper);

// 100 open events on one fake event server; their client answers the settings from its cache.
struct Events {
    event::eventtest::Event ev;
    gui::files::Conns conns;
    Events() {
        ev.SetSetting("EventName", eventmodel::variant::RString("City Run 2026"));
        ev.SetSetting("EventDate", eventmodel::variant::RDateTimeAsIs(eventmodel::datetime::New(2026, 5, 17, 0, 0, 0)));
        ev.SetSetting("PortalID", eventmodel::variant::RString("123456"));
        for (int i = 0; i < 100; ++i) {
            auto opener = [this](const std::string&, bool) -> event::Result<event::OpenedFile> {
                return event::OpenedFile{.eventID = "1", .client = ev.Client()};
            };
            // Opened in reverse order, so that both sides sort.
            auto clock = [i] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 - i)); };
            conns.push_back(*event::NewEventConnFromFile("/home/anna/Events/city run " + std::to_string(i) + ".qel",
                                                         "/data", false, opener, clock));
        }
    }
};

std::string nbsp(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == ' ') {
            out += "\u00a0";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<gui::fileModel> rowsByHand(gui::files::Conns conns, const std::string& layout) {
    static const std::vector<std::string> names{"EventName", "EventDate", "PortalID"};
    std::sort(conns.begin(), conns.end(), [](const auto& a, const auto& b) { return a->OpenSince() < b->OpenSince(); });
    std::vector<gui::fileModel> rows;
    rows.reserve(conns.size());
    for (const auto& c : conns) {
        auto values = c->QELClient()->Settings().Get(names);
        if (!values) continue;
        const std::string& path = c->FileName();
        const auto slash = path.rfind('/');
        gui::fileModel r;
        r.FileName = nbsp(path.substr(slash + 1));
        r.FilePath = nbsp(path.substr(0, slash));
        r.EventName = nbsp(eventmodel::variant::ToString(values->at("EventName")));
        r.EventDate = eventmodel::variant::ToDateTime(values->at("EventDate")).ToStringWithDateFormat(layout);
        r.Online = eventmodel::variant::ToString(values->at("PortalID"));
        r.Forwarding = c->QELClient()->Forwarding().IsStarted() ? "?" : "-";
        rows.push_back(std::move(r));
    }
    return rows;
}

gui::files::Options optionsFor(Events& e) {
    return {
        .connections = [&e] { return e.conns; },
        .text =
            [](std::string_view key) { return key == "GEN_DATEFORMAT" ? std::string("dd.mm.yyyy") : std::string(); },
        .lang = [] { return std::string("en"); },
        .reconnect = {},
        .showError = {},
        .now = {},
        .refresh = {},
        .ui = nullptr};
}

void BM_FilesUpdate100(benchmark::State& state) {
    Events e;
    gui::files table(optionsFor(e));
    table.update(false);
    if (table.Rows() != rowsByHand(e.conns, lib::helpers::GetLayoutDateFormat("dd.mm.yyyy")) ||
        table.Rows().size() != 100) {
        return state.SkipWithError("the rows differ");
    }
    for (auto _ : state) table.update(false);
}

void BM_BareRowsByHand(benchmark::State& state) {
    Events e;
    const std::string layout = lib::helpers::GetLayoutDateFormat("dd.mm.yyyy");
    (void)rowsByHand(e.conns, layout);  // fills the cache, as the other side's check does
    for (auto _ : state) benchmark::DoNotOptimize(rowsByHand(e.conns, layout));
}
BENCHMARK(BM_FilesUpdate100);
BENCHMARK(BM_BareRowsByHand);

}  // namespace
