#include "tavro/pkg/gui/files.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "eventmodel/datelayout/datelayout.h"
#include "eventmodel/datetime/datetime.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/zvbase/auth/auth.h"
#include "tavro/pkg/event/event.h"

namespace tavro::gui {

namespace desktop = lib::desktop;
namespace qelclient = lib::qelbase::qelclient;
namespace variant = eventmodel::variant;
using widgets::TableCellID;

namespace {

constexpr std::string_view kNoBreakSpace = "\u00a0";
constexpr float kWidths[] = {160, 80, 80, 100, 120, 400};

// Every blank as a no-break space, so that the cell never breaks or trims it.
std::string noBreak(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (char c : s) {
        if (c == ' ') {
            out += kNoBreakSpace;
        } else {
            out += c;
        }
    }
    return out;
}

bool valid(const qelclient::Token& t) {
    lib::zvbase::auth::Token a{
        .AccessToken = t.AccessToken, .TokenType = t.TokenType, .RefreshToken = t.RefreshToken, .Expiry = {}};
    if (t.Expiry != qelclient::WallTime{}) {
        a.Expiry = eventmodel::record::Timestamp::FromSysTime(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(t.Expiry));
    }
    return a.Valid();
}

lib::log::errors::Result<qelclient::Token> refreshAtService(const std::string& refreshToken) {
    auto t = lib::zvbase::auth::RefreshToken(refreshToken, "");
    if (!t) return std::unexpected(t.error());
    qelclient::Token out{
        .AccessToken = t->AccessToken, .TokenType = t->TokenType, .RefreshToken = t->RefreshToken, .Expiry = {}};
    if (!t->Expiry.IsZero()) {
        out.Expiry = qelclient::WallTime(std::chrono::duration_cast<qelclient::WallTime::duration>(
            std::chrono::seconds(t->Expiry.seconds) + std::chrono::nanoseconds(t->Expiry.nanos)));
    }
    return out;
}

}  // namespace

void files::onUI(std::function<void()> fn) {
    if (o_.ui && !o_.ui->OnUIThread()) {
        o_.ui->Post(std::move(fn));
    } else {
        fn();
    }
}

std::string cellText(const fileModel& row, std::int64_t col) {
    switch (col) {
        case 0: {
            std::string s = row.EventName;
            std::replace(s.begin(), s.end(), '\n', ' ');
            return s;
        }
        case 1:
            return row.EventDate;
        case 2:
            return row.Online;
        case 3:
            return row.Forwarding;
        case 4:
            return row.FileName;
        case 5:
            return row.FilePath;
        default:
            return std::string();
    }
}

std::string_view headerKey(std::int64_t col) {
    static constexpr std::string_view kKeys[] = {"YVK_GRDFILESHEAD0", "YVK_GRDFILESHEAD1", "YVK_GRDFILESHEAD2",
                                                 "YVK_GRDFILESHEAD3", "YVK_GRDFILESHEAD4", "YVK_GRDFILESHEAD6"};
    return col >= 0 && col < 6 ? kKeys[col] : std::string_view();
}

std::string sentText(std::int64_t bytes) {
    if (bytes >= 1048576) return fmt::format("{:.1f} MB", double(bytes) / 1024 / 1024);
    return fmt::format("{} KB", bytes / 1024);
}

files::files(Options options) : o_(std::move(options)) {
    if (!o_.connections) o_.connections = [] { return Conns(); };
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.lang) o_.lang = [] { return std::string(); };
    if (!o_.reconnect) o_.reconnect = [] { return false; };
    if (!o_.showError) o_.showError = [](const std::string&) {};
    if (!o_.now) o_.now = [] { return std::chrono::system_clock::now(); };
    if (!o_.refresh) o_.refresh = refreshAtService;
    snapshot_ = shown_ = std::make_shared<const Snapshot>();
}

desktop::WidgetPtr files::create() {
    lblHead_ = desktop::NewLabel(o_.text("YVK_LBLLABEL1"));
    auto heading = desktop::NewPadded(lblHead_, 0, -6, 0, -6);
    createTV();
    return desktop::NewOnResizeBorder(heading, nullptr, nullptr, nullptr, {},
                                      {std::make_shared<desktop::Card>(table_)});
}

std::shared_ptr<widgets::Table> files::createTV() {
    table_ = std::make_shared<widgets::Table>();
    table_->Length = [this] { return widgets::Table::Length_t{std::int64_t(shown_->rows.size()), 6}; };
    table_->CreateCell = [] { return desktop::NewLabel("0123456789"); };
    table_->UpdateCell = [this](TableCellID id, desktop::Widget& w) {
        if (id.Row < 0 || std::size_t(id.Row) >= shown_->rows.size()) return;
        static_cast<desktop::Label&>(w).Text = cellText(shown_->rows[std::size_t(id.Row)], id.Col);
    };
    table_->ShowHeaderRow = true;
    table_->CreateHeader = [] { return desktop::NewLabel("012345678901"); };
    setLabels();
    for (std::int64_t c = 0; c < 6; ++c) table_->SetColumnWidth(c, kWidths[c]);
    table_->OnSelected = [this](TableCellID id) { selected(id.Row); };
    return table_;
}

void files::setLabels() {
    const auto apply = [this] {
        if (lblHead_) lblHead_->Text = o_.text("YVK_LBLLABEL1");
        if (!table_) return;
        table_->UpdateHeader = [this](TableCellID id, desktop::Widget& w) {
            static_cast<desktop::Label&>(w).Text = id.Row < 0 ? o_.text(headerKey(id.Col)) : std::string();
        };
        table_->Refresh();
    };
    onUI(apply);
}

void files::SetSendProgress(int n) {
    std::string text = n == -1  ? o_.text("YVK_LBLLABEL1")
                       : n == 0 ? std::string("Upload: creating upload file...")
                                : "Upload: " + std::to_string(n) + "%";
    const auto apply = [this, text = std::move(text)] {
        if (lblHead_) lblHead_->Text = text;
    };
    onUI(apply);
}

std::string files::Heading() const { return lblHead_ ? lblHead_->Text : std::string(); }

std::string files::forwarding(qelclient::QELClient& client) {
    qelclient::Forwarding& fw = client.Forwarding();
    if (!fw.IsStarted()) {
        reported_.erase(&client);
        return "-";
    }
    auto active = fw.Active();
    if (!active) return "ERROR";
    if (*active) {
        reported_.erase(&client);
        auto info = fw.Info();
        if (!info) return "ERROR";
        return sentText(info->BytesSent);
    }
    if (!o_.reconnect()) {
        // Stopped each round until that works; the user hears of it once, without the updater waiting.
        if (auto err = fw.Stop()) lib::log::Warn().Err(err, "Could not stop the dropped forwarding");
        if (reported_.emplace(&client, true).second) o_.showError(o_.text("YVK_MSG_FORWARDINGSTOPPED"));
        return std::string();
    }
    const std::string shown = o_.text("YVK_MSG_FORWARDINGDISCONNECTED");
    const qelclient::Token last = fw.LastToken();
    if (o_.now() - fw.LastRestart() <= std::chrono::seconds(30) || last == qelclient::Token{}) return shown;
    if (valid(last)) {
        (void)fw.Restart(last);
    } else if (auto fresh = o_.refresh(last.RefreshToken)) {
        (void)fw.Restart(*fresh);
    }
    return shown;
}

void files::update(bool selectLast) {
    std::lock_guard serial(updateMu_);
    Conns conns = o_.connections();
    std::sort(conns.begin(), conns.end(), [](const auto& a, const auto& b) { return a->OpenSince() < b->OpenSince(); });
    const std::string layout = lib::helpers::GetLayoutDateFormat(o_.text("GEN_DATEFORMAT"));
    const std::string lang = o_.lang();
    static const std::vector<std::string> kNames{"EventName", "EventDate", "PortalID"};

    auto snap = std::make_shared<Snapshot>();
    snap->rows.reserve(conns.size());
    snap->conns.reserve(conns.size());
    std::map<const void*, bool> seen;
    for (const auto& conn : conns) {
        auto client = conn->QELClient();
        if (!client) continue;
        auto values = client->Settings().Get(kNames);
        if (!values) continue;
        fileModel row;
        const std::filesystem::path path(conn->FileName());
        row.FileName = noBreak(path.filename().string());
        row.FilePath = noBreak(path.parent_path().string());
        if (auto it = values->find("EventName"); it != values->end()) {
            row.EventName = noBreak(lib::helpers::Text(variant::ToString(it->second), lang));
        }
        if (auto it = values->find("EventDate"); it != values->end()) {
            const auto dt = variant::ToDateTime(it->second);
            // An empty date (the event server answers an unset one as "") reads as the first day of year 1.
            row.EventDate =
                dt.IsZero() ? eventmodel::datelayout::FormatDate(layout, 1, 1, 1) : dt.ToStringWithDateFormat(layout);
        }
        if (auto it = values->find("PortalID"); it != values->end()) {
            row.Online = variant::ToString(it->second);
        }
        if (row.Online.empty() || row.Online == "0") row.Online = "-";
        row.Forwarding = forwarding(*client);
        if (reported_.contains(client.get())) seen.emplace(client.get(), true);
        snap->rows.push_back(std::move(row));
        snap->conns.push_back(conn);
    }
    reported_.swap(seen);  // forget clients that are gone

    int index = 0;
    {
        std::lock_guard l(mu_);
        const int n = int(snap->rows.size());
        if (selectLast) selectIndex_ = n - 1;
        if (selectIndex_ == -1) selectIndex_ = 0;
        if (selectIndex_ >= n) selectIndex_ = -1;
        snapshot_ = snap;
        index = selectIndex_;
    }
    const auto show = [this, snap, selectLast, index] {
        shown_ = snap;
        if (!table_) return;
        table_->Refresh();
        if (selectLast && index >= 0) table_->Select({index, 0});
    };
    onUI(show);
}

void files::selected(std::int64_t row) {
    std::lock_guard l(mu_);
    if (shown_ == snapshot_) {
        selectIndex_ = int(row);
        return;
    }
    // A newer update is on its way to the screen: keep the chosen event, wherever it is now.
    selectIndex_ = -1;
    if (row < 0 || std::size_t(row) >= shown_->conns.size()) return;
    const auto& want = shown_->conns[std::size_t(row)];
    for (std::size_t i = 0; i < snapshot_->conns.size(); ++i) {
        if (snapshot_->conns[i] == want) selectIndex_ = int(i);
    }
}

std::shared_ptr<event::EventConn> files::Selected() const {
    std::lock_guard l(mu_);
    if (selectIndex_ < 0 || std::size_t(selectIndex_) >= snapshot_->conns.size()) return nullptr;
    return snapshot_->conns[std::size_t(selectIndex_)];
}

int files::SelectIndex() const {
    std::lock_guard l(mu_);
    return selectIndex_;
}

std::vector<fileModel> files::Rows() const {
    std::lock_guard l(mu_);
    return snapshot_->rows;
}

files::Conns files::EventList() const {
    std::lock_guard l(mu_);
    return snapshot_->conns;
}

}  // namespace tavro::gui
