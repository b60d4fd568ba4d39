#include "tavro/pkg/gui/online.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/helpers/resources/resources.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/gui/gui.h"

namespace tavro::gui {
namespace {

namespace fs = std::filesystem;
namespace variant = eventmodel::variant;
namespace jobserver = lib::qelbase::qelconn::jobserver;
using AuthToken = lib::zvbase::auth::Token;
using Clock = std::chrono::system_clock;

std::string zipped(std::string_view data) {
    uLongf n = compressBound(data.size());
    std::string out(n, '\0');
    EXPECT_EQ(
        compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()), data.size()),
        Z_OK);
    out.resize(n);
    return out;
}

std::string urlDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

TEST(OnlineHelpers, OwnerFilterAndPickList) {
    struct Filter {
        const char* user;
        const char* want;
    };
    for (const Filter& c : {Filter{"admin@@42", "42"}, Filter{"@@42", "@@42"}, Filter{"a@@b@@c", "b@@c"},
                            Filter{"anna", "anna"}, Filter{"x@@", ""}}) {
        EXPECT_EQ(onlineUserFilter(c.user), c.want) << c.user;
    }

    using selecteventwnd::Event;
    const std::vector<Event> list = {
        {.ID = "1", .UserID = 42, .UserName = "Other", .CheckedOut = false, .EventName = "first", .EventDate = {}},
        {.ID = "2", .UserID = 7, .UserName = "Anna", .CheckedOut = false, .EventName = "anna's", .EventDate = {}},
        {.ID = "3", .UserID = 42, .UserName = "", .CheckedOut = true, .EventName = "out", .EventDate = {}},
        {.ID = "4", .UserID = 9, .UserName = "42", .CheckedOut = false, .EventName = "named 42", .EventDate = {}},
        {.ID = "5", .UserID = 42, .UserName = "", .CheckedOut = false, .EventName = "last", .EventDate = {}},
    };
    auto ids = [](const std::vector<Event>& l) {
        std::vector<std::string> out;
        for (const auto& e : l) out.push_back(e.ID);
        return out;
    };
    EXPECT_EQ(ids(pickList(list, "admin@@42")), (std::vector<std::string>{"5", "4", "1"}));
    EXPECT_EQ(ids(pickList(list, "ANNA")), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(pickList(list, "@@42").empty()) << "a leading @@ is part of the name";
}

TEST(OnlineHelpers, UploadPercentStaysInRange) {
    struct Case {
        std::uint64_t size;
        std::uint32_t sent;
        int want;
    };
    const Case cases[] = {
        {10'000'000, 2'500'000, 25},
        {100, 0, 0},
        {100, 99, 99},
        {99, 50, -1},  // too small to show a percentage
        {0, 0, -1},
        {1000, 5000, 100},                                             // headers count too
        {8'000'000'000, 4'000'000'000, 50},                            // beyond 32 bits
        {1000, static_cast<std::uint32_t>(0x100u - 0xFFFFFF00u), 51},  // the counter wrapped
    };
    for (const Case& c : cases) EXPECT_EQ(uploadPercent(c.size, c.sent), c.want) << c.size << " " << c.sent;
}

// A stand-in for the online event server over TLS: it logs every job in, answers the login for one
// token only, keeps event settings, and answers the rest as the test sets it.
class OnlineServer {
public:
    struct Job {
        std::int64_t cat = 0, sub = 0;
        std::vector<std::string> params;
        std::string body, auth;
        std::string path() const { return params.empty() ? "" : params[0]; }
    };

    OnlineServer()
        : ca_(jobserver::MakeTestCA({"IP:127.0.0.1"})),
          server_([this](const jobserver::Job& j, jobserver::Session& s) { serve(j, s); }, ca_.Server) {}

    int Port() const { return server_.Port(); }
    int Connections() const { return server_.Connections(); }
    const std::string& RootPEM() const { return ca_.CAPEM; }

    std::vector<Job> Jobs() {
        std::lock_guard l(mu_);
        return jobs_;
    }
    // Returns the jobs of that kind (for 21/1: whose path starts with path).
    std::vector<Job> Of(std::int64_t cat, std::int64_t sub, std::string_view path = {}) {
        std::vector<Job> out;
        for (auto& j : Jobs()) {
            if (j.cat == cat && j.sub == sub && j.path().starts_with(path)) out.push_back(j);
        }
        return out;
    }
    std::string Setting(const std::string& name) {
        std::lock_guard l(mu_);
        return settings_.contains(name) ? settings_.at(name) : "";
    }
    void SetSetting(const std::string& name, std::string json) {
        std::lock_guard l(mu_);
        settings_[name] = std::move(json);
    }

    std::string goodAuth = "Bearer at-good";
    std::string eventList = "[]";
    std::int64_t checkoutCode = 0;
    std::string checkoutBody;
    std::string newEventBody = "4711";
    std::int64_t checkResult = 1;
    std::int64_t uploadResult = 0;
    std::string versions = "ver-1";
    std::function<void()> onSlow;  // runs for the job 21/1 "slow" before it is answered

private:
    void serve(const jobserver::Job& job, jobserver::Session& s) {
        const auto& q = job.Job;
        Job rec{.cat = q.Category, .sub = q.SubCategory, .params = q.Param, .body = q.DataBytes, .auth = q.AuthToken};
        {
            std::lock_guard l(mu_);
            jobs_.push_back(rec);
        }
        auto answer = [&](std::int64_t code, std::string body) { s.Answer(q.Respond(code, std::move(body))); };
        const auto kind = std::pair{q.Category, q.SubCategory};
        if (kind == std::pair<std::int64_t, std::int64_t>{1, 14}) {
            // Refusals name the token: the client must not pass that on.
            if (q.AuthToken == goodAuth) return answer(0, "");
            return answer(-401, R"({"error":"login refused for )" + q.AuthToken + R"("})");
        }
        if (kind == std::pair<std::int64_t, std::int64_t>{1, 1}) return answer(0, "");
        if (kind == std::pair<std::int64_t, std::int64_t>{16, 3}) return answer(checkoutCode, checkoutBody);
        if (kind == std::pair<std::int64_t, std::int64_t>{16, 4}) return answer(checkResult, "");
        if (kind == std::pair<std::int64_t, std::int64_t>{1, 8}) return answer(1, newEventBody);
        if (kind == std::pair<std::int64_t, std::int64_t>{16, 13}) return answer(0, "");
        if (q.Category == 16 && (q.SubCategory == 1 || q.SubCategory == 2)) return answer(uploadResult, "");
        if (kind != std::pair<std::int64_t, std::int64_t>{21, 1}) return answer(-404, R"({"error":"command unknown"})");
        const std::string path = rec.path();
        if (path == "public/eventlist?addSettings=EventName,EventDate") return answer(1, eventList);
        if (path == "synchronization/setcheckedin") return answer(0, "");
        if (path == "settings/ExternalSettingsVersionIDs") return answer(2, versions);
        if (path == "slow") {
            if (onSlow) onSlow();
            return answer(0, "");
        }
        if (path.starts_with("settings/getsettings?")) {
            nlohmann::json out = nlohmann::json::object();
            for (std::string_view rest = std::string_view(path).substr(path.find('?') + 1); !rest.empty();) {
                const auto amp = rest.find('&');
                const std::string_view kv = rest.substr(0, amp);
                rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
                const auto eq = kv.find('=');
                if (eq == std::string_view::npos || (kv.substr(0, eq) != "name" && kv.substr(0, eq) != "names"))
                    continue;
                const std::string names = urlDecode(kv.substr(eq + 1));
                for (std::size_t at = 0; at <= names.size();) {
                    const auto comma = std::min(names.find(',', at), names.size());
                    const std::string n = names.substr(at, comma - at);
                    const std::string v = Setting(n);
                    if (!n.empty()) out[n] = v.empty() ? nlohmann::json("") : nlohmann::json::parse(v);
                    at = comma + 1;
                }
            }
            return answer(1, out.dump());
        }
        if (path.starts_with("settings/savesettings")) {
            const auto list = nlohmann::json::parse(q.DataBytes, nullptr, false);
            for (const auto& item : list) SetSetting(item.value("Name", ""), item["Value"].dump());
            return answer(0, "");
        }
        return answer(-404, R"({"error":"command unknown"})");
    }

    std::mutex mu_;
    std::vector<Job> jobs_;
    std::map<std::string, std::string> settings_;
    jobserver::TestCA ca_;
    jobserver::JobServer server_;
};

// Dialogs that record what they show and answer questions as told, one answer per question in turn.
class QueuedDialogs final : public Dialogs {
public:
    void Error(const std::string&, const std::string& m) override { add(errors, m); }
    void Info(const std::string&, const std::string& m) override { add(infos, m); }
    bool Question(const std::string&, const std::string& m) override {
        add(questions, m);
        std::lock_guard l(mu);
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void add(std::vector<std::string>& to, const std::string& m) {
        std::lock_guard l(mu);
        to.push_back(m);
    }
    std::mutex mu;
    std::vector<std::string> errors, infos, questions;
    std::vector<bool> answers;
};

// The online operations against the stand-in, with local events on fake event servers opened
// through a stand-in local session; dialogs are answered in the operation's own thread.
class Online : public ::testing::Test {
protected:
    void SetUp() override {
        // The login dialog keeps the user in the settings file: never the real one.
        ::setenv("XDG_DATA_HOME", (dir_.Path() / "data").c_str(), 1);
        fs::create_directories(dir_.Path() / "work");
        ASSERT_TRUE(lib::helpers::resources::Init((dir_.Path() / "work").string(), "TAVRO"));
    }
    event::eventtest::Event& serve(const std::string& path) {
        auto& ev = local_[path];
        if (!ev) ev = std::make_unique<event::eventtest::Event>();
        return *ev;
    }
    lib::log::errors::Result<fileActions::Conn> open(const std::string& path, bool newFile) {
        for (const auto& c : conns_) {
            if (c->FileName() == path) return c;
        }
        auto* ev = &serve(path);
        auto opener = [ev](const std::string&, bool) -> event::Result<event::OpenedFile> {
            return event::OpenedFile{.eventID = "5", .client = ev->Client()};
        };
        auto conn = event::NewEventConnFromFile(path, "/data", newFile, opener, [] { return Clock::now(); });
        if (!conn) return std::unexpected(conn.error());
        conns_.push_back(*conn);
        return *conn;
    }
    std::string text(std::string_view key) {
        if (key == "YVK_TRA_MSG4") return "refused with [Errorcode]";
        if (key == "YVK_TRA_MSG8") return "cannot replace [FileName]";
        if (key == "YVK_LBLLABEL1") return "Open events";
        return std::string(key);
    }
    onlineActions& online() {
        if (online_) return *online_;
        table_ = std::make_unique<files>(files::Options{.connections = [this] { return conns_; },
                                                        .text = [this](std::string_view k) { return text(k); },
                                                        .lang = [] { return std::string("en"); },
                                                        .reconnect = [] { return false; },
                                                        .showError = [](const std::string&) {},
                                                        .now = {},
                                                        .refresh = {},
                                                        .ui = &ui_});
        table_->create();
        actions_ = std::make_unique<fileActions>(fileActions::Options{
            .table = table_.get(),
            .text = [this](std::string_view k) { return text(k); },
            .lang = [] { return std::string("en"); },
            .port = 8080,
            .open = [this](const std::string& p, bool n) { return open(p, n); },
            .close =
                [this](const std::string& f) {
                    std::erase_if(conns_, [&](const auto& c) { return c->FileName() == f; });
                    return lib::log::errors::Error();
                },
            .dialogs = dialogs_,
            .fileDialog =
                [this](bool, const std::string&, const std::string& proposed) {
                    proposals_.push_back(proposed);
                    return choice_;
                },
            .openURL = {},
            .settings = &store_,
            .newFileSettings = {},
            .showInput = {},
            .enableControls = {},
            .lastFilesAdd = {},
            .now = {},
        });
        online_ = std::make_unique<onlineActions>(onlineActions::Options{
            .table = table_.get(),
            .actions = actions_.get(),
            .text = [this](std::string_view k) { return text(k); },
            .lang = [] { return std::string("en"); },
            .dialogs = dialogs_,
            .settings = &store_,
            .server = "127.0.0.1",
            .port = server_.Port(),
            .trustedRootsPEM = server_.RootPEM(),
            .showLogin =
                [this](loginwnd::Options o) {
                    ++logins_;
                    if (showLogin_) return showLogin_(std::move(o));
                    if (cancelLogin_) return o.callback("", std::nullopt, false);
                    o.callback(
                        loginUser_,
                        AuthToken{.AccessToken = accessToken_, .TokenType = "Bearer", .RefreshToken = {}, .Expiry = {}},
                        true);
                },
            .selectEvent =
                [this](selecteventwnd::Options o) {
                    picked_.clear();
                    for (const auto& e : o.events) picked_.push_back(e.ID);
                    o.callback(pick_, !pick_.empty());
                },
            .run = {},
            .newVersion = [this] { return update_; },
            .openDownload =
                [this] {
                    ++downloads_;
                    return lib::log::errors::Error();
                },
            .closeWindow = [this] { ++closes_; },
        });
        return *online_;
    }
    // Opens the file (its event on a fake local server) and selects it.
    event::eventtest::Event& openSelected(const std::string& path) {
        auto& ev = serve(path);
        online();
        actions_->FileOpenByName(path, true);
        EXPECT_EQ(table_->SelectIndex(), static_cast<int>(conns_.size()) - 1);
        return ev;
    }
    bool isOpen(const std::string& path) const {
        return std::ranges::any_of(conns_, [&](const auto& c) { return c->FileName() == path; });
    }
    // Returns the local requests of the job kind.
    static std::vector<lib::qelbase::qelclient::clienttest::Recorded> localJobs(event::eventtest::Event& ev,
                                                                                std::int64_t cat, std::int64_t sub) {
        std::vector<lib::qelbase::qelclient::clienttest::Recorded> out;
        for (const auto& r : ev.Server().Requests()) {
            if (r.Category == cat && r.SubCategory == sub) out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_.Path())) {
            if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
        }
        return out;
    }

    lib::testsupport::TempDir dir_{"online"};
    lib::desktop::UIThread ui_;
    OnlineServer server_;
    std::map<std::string, std::unique_ptr<event::eventtest::Event>> local_;
    files::Conns conns_;
    std::shared_ptr<QueuedDialogs> dialogs_ = std::make_shared<QueuedDialogs>();
    settingsstore::Store store_;
    std::unique_ptr<files> table_;
    std::unique_ptr<fileActions> actions_;
    std::unique_ptr<onlineActions> online_;
    std::function<void(loginwnd::Options)> showLogin_;
    bool cancelLogin_ = false;
    std::string loginUser_ = "admin@@42", accessToken_ = "at-good", pick_;
    std::vector<std::string> picked_, proposals_;
    FileChoice choice_;
    UpdateCheck update_;
    int logins_ = 0, downloads_ = 0, closes_ = 0;
};

constexpr const char* kEventList = R"([
    {"id":"10","userid":42,"username":"","checkedout":false,"eventname":"City Run","eventdate":""},
    {"ID":"11","UserID":42,"UserName":"","CheckedOut":true,"EventName":"Out","EventDate":""},
    {"ID":"12","UserID":3,"UserName":"someone","CheckedOut":false,"EventName":"Other","EventDate":""},
    {"ID":"13","UserID":5,"UserName":"42","CheckedOut":false,"EventName":"Named","EventDate":""}
])";

TEST_F(Online, CheckOutReplacesTheFileAndOpensIt) {
    server_.eventList = kEventList;
    server_.checkoutBody = zipped("EVENT FILE BYTES");
    ASSERT_TRUE(dir_.Write("city.qel", "old"));
    pick_ = "10";
    choice_ = {.path = dir_.File("city"), .ok = true};
    online().OnlineCheckoutFile();

    EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front();
    EXPECT_EQ(picked_, (std::vector<std::string>{"13", "10"})) << "backwards, without the checked-out one";
    EXPECT_EQ(proposals_, (std::vector<std::string>{"City Run.qel"}));
    EXPECT_EQ(dir_.Read("city.qel"), "EVENT FILE BYTES");
    struct stat st {};
    ASSERT_EQ(::stat(dir_.File("city.qel").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(isOpen(dir_.File("city.qel")));
    EXPECT_TRUE(leftovers().empty());

    const auto jobs = server_.Jobs();
    ASSERT_GE(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].cat * 100 + jobs[0].sub, 114);
    EXPECT_EQ(jobs[0].auth, "Bearer at-good");
    EXPECT_EQ(jobs[0].params, (std::vector<std::string>{"", "", ""}));
    const auto opened = server_.Of(1, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].params, (std::vector<std::string>{"", "", "10", "", "1"}));
    ASSERT_EQ(server_.Of(16, 3).size(), 1u);
    EXPECT_EQ(server_.Of(16, 3)[0].params, (std::vector<std::string>{"2"}));
    EXPECT_TRUE(server_.Of(21, 1, "synchronization/setcheckedin").empty());
    EXPECT_EQ(server_.Connections(), 1);
}

TEST_F(Online, RefusedOrBrokenCheckOutKeepsTheOldFile) {
    const std::string packed = zipped(std::string(5000, 'x'));
    struct Case {
        const char* name;
        std::int64_t code;
        std::string body;
        std::string error;  // start of the error shown
        bool undone;        // SetCheckedIn sent
    };
    const Case cases[] = {
        {"refused", -54, "", "YVK_TRA_MSG7", false},
        {"locked", -423, zipped("x"), "YVK_TRA_MSG7", false},
        {"empty", 0, "", "YVK_TRA_MSG9", false},
        {"other negative", -7, "whatever", "YVK_TRA_MSG9", false},
        {"not zlib", 0, "this is no zlib stream", "unzip failed: ", true},
        {"cut short", 0, packed.substr(0, packed.size() / 2), "unzip failed: ", true},
    };
    server_.eventList = kEventList;
    pick_ = "10";
    ASSERT_TRUE(dir_.Write("city.qel", "old"));
    choice_ = {.path = dir_.File("city.qel"), .ok = true};
    for (const Case& c : cases) {
        server_.checkoutCode = c.code;
        server_.checkoutBody = c.body;
        dialogs_->errors.clear();
        const auto undoneBefore = server_.Of(21, 1, "synchronization/setcheckedin").size();
        online().OnlineCheckoutFile();
        ASSERT_EQ(dialogs_->errors.size(), 1u) << c.name;
        EXPECT_TRUE(dialogs_->errors[0].starts_with(c.error)) << c.name << ": " << dialogs_->errors[0];
        EXPECT_EQ(server_.Of(21, 1, "synchronization/setcheckedin").size() - undoneBefore, c.undone ? 1u : 0u)
            << c.name;
        EXPECT_EQ(dir_.Read("city.qel"), "old") << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
        EXPECT_FALSE(isOpen(dir_.File("city.qel"))) << c.name;
    }
}

TEST_F(Online, CheckOutEndsQuietlyOrWithTheConnectionError) {
    server_.eventList = kEventList;
    cancelLogin_ = true;
    online().OnlineCheckoutFile();
    EXPECT_EQ(server_.Connections(), 0) << "a cancelled login connects nowhere";

    cancelLogin_ = false;
    pick_ = "";  // the picker is cancelled
    online().OnlineCheckoutFile();
    EXPECT_TRUE(server_.Of(1, 1).empty());

    accessToken_ = "at-stale";
    online().OnlineCheckoutFile();
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_TRUE(dialogs_->errors[0].starts_with("CON_LOGINFAILED: ")) << dialogs_->errors[0];
    EXPECT_EQ(dialogs_->errors[0].find("at-stale"), std::string::npos) << "tokens never show";
    EXPECT_TRUE(dialogs_->questions.empty());
    EXPECT_TRUE(dialogs_->infos.empty());
}

TEST_F(Online, CheckOutAsksAboutANewerVersionFirst) {
    update_ = {.newer = true, .version = "14.2", .err = {}};
    dialogs_->answers = {true};
    online().OnlineCheckoutFile();
    EXPECT_EQ(dialogs_->questions, (std::vector<std::string>{"YVK_MSG_UPDATE"}));
    EXPECT_EQ(downloads_, 1);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(logins_, 0) << "after Yes nothing else happens";

    dialogs_->answers = {false};
    cancelLogin_ = true;
    online().OnlineCheckoutFile();
    EXPECT_EQ(logins_, 1) << "No goes on to the check-out";
}

TEST_F(Online, ServerOutOfReachGivesTheConnectError) {
    const int port = jobserver::FreePort();
    online();
    online_ = std::make_unique<onlineActions>(onlineActions::Options{
        .table = table_.get(),
        .actions = actions_.get(),
        .text = [this](std::string_view k) { return text(k); },
        .lang = {},
        .dialogs = dialogs_,
        .settings = &store_,
        .server = "127.0.0.1",
        .port = port,
        .trustedRootsPEM = server_.RootPEM(),
        .showLogin =
            [](loginwnd::Options o) {
                o.callback("u", AuthToken{.AccessToken = "t", .TokenType = "Bearer", .RefreshToken = {}, .Expiry = {}},
                           true);
            },
        .selectEvent = {},
        .run = {},
        .newVersion = {},
        .openDownload = {},
        .closeWindow = {}});
    auto r = online_->getOnlineClient();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "GEN_MSG_COULDNOTCONNECT");
}

// Without an online event server the operations say so and neither ask for a login nor connect.
TEST_F(Online, WithoutAServerNothingIsAskedOrSent) {
    openSelected(dir_.File("race.qel"));
    online_ =
        std::make_unique<onlineActions>(onlineActions::Options{.table = table_.get(),
                                                               .actions = actions_.get(),
                                                               .text = [this](std::string_view k) { return text(k); },
                                                               .lang = {},
                                                               .dialogs = dialogs_,
                                                               .settings = &store_,
                                                               .server = "",
                                                               .port = server_.Port(),
                                                               .trustedRootsPEM = server_.RootPEM(),
                                                               .showLogin = [this](loginwnd::Options) { ++logins_; },
                                                               .selectEvent = {},
                                                               .run = {},
                                                               .newVersion = {},
                                                               .openDownload = {},
                                                               .closeWindow = {}});
    auto r = online_->getOnlineClient();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), kOnlineNotConfigured);
    online_->onlineCheckoutFile();
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_EQ(dialogs_->errors[0], kOnlineNotConfigured);
    online_->onlineForwardingStart();
    EXPECT_EQ(dialogs_->errors.size(), 2u);
    EXPECT_EQ(logins_, 0);
}

TEST_F(Online, FirstCheckInCreatesTheOnlineEvent) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    ev.SetSetting("EventDate", variant::RString("2025-06-01"));
    ev.Changed();
    const std::string packed = zipped("the whole event");
    ev.Server().AnswerJob(1, 7, {.Code = 0, .Body = packed});
    dialogs_->answers = {true};  // create it online
    online().OnlineCheckinFile();

    EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front();
    EXPECT_EQ(dialogs_->questions, (std::vector<std::string>{"YVK_MSG_CREATEONLINE"}));
    EXPECT_EQ(dialogs_->infos, (std::vector<std::string>{"YVK_TRA_MSG3 [4711]"}));
    EXPECT_EQ(server_.Of(1, 8).size(), 1u);
    EXPECT_EQ(server_.Of(16, 13).size(), 1u);
    EXPECT_EQ(variant::ToInt(*ev.Setting("PortalID")), 4711);
    EXPECT_EQ(server_.Setting("EventDate"), R"("2025-06-01")");

    // The local server leaves out what the online one holds in the versions it named.
    const auto getFile = localJobs(ev, 1, 7);
    ASSERT_EQ(getFile.size(), 1u);
    EXPECT_EQ(getFile[0].Params, (std::vector<std::string>{"2", "ver-1"}));
    const auto checkin = server_.Of(16, 2);
    ASSERT_EQ(checkin.size(), 1u);
    EXPECT_EQ(checkin[0].params, (std::vector<std::string>{"2"}));
    EXPECT_EQ(checkin[0].body, packed);
    EXPECT_TRUE(server_.Of(16, 4).empty()) << "a new event needs no check";

    // The website goes unpublished, locally and online.
    const auto localSite = ev.Setting("Website_default");
    ASSERT_TRUE(localSite);
    EXPECT_FALSE(nlohmann::json::parse(variant::ToString(*localSite)).value("Publish", true));
    const auto online = nlohmann::json::parse(server_.Setting("Website_Default"));
    ASSERT_TRUE(online.is_string());
    EXPECT_FALSE(nlohmann::json::parse(online.get<std::string>()).value("Publish", true));

    EXPECT_TRUE(variant::ToBool(*ev.Setting("CheckedIn")));
    EXPECT_FALSE(isOpen(path)) << "a check-in closes the file";
    EXPECT_EQ(table_->Heading(), "Open events");
}

TEST_F(Online, CreatingTheOnlineEventCanFailOrBeDeclined) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    online().UploadCopy();  // no to the creation
    EXPECT_EQ(dialogs_->questions.size(), 1u);
    EXPECT_TRUE(server_.Of(1, 8).empty());
    EXPECT_TRUE(dialogs_->errors.empty());

    for (const char* body : {R"({"error":"no rights"})", "0", "-3"}) {
        server_.newEventBody = body;
        dialogs_->errors.clear();
        dialogs_->answers = {true};
        online().UploadCopy();
        EXPECT_EQ(dialogs_->errors, (std::vector<std::string>{"YVK_TRA_MSG2"})) << body;
        EXPECT_FALSE(ev.Setting("PortalID")) << body;
    }
    EXPECT_TRUE(server_.Of(16, 1).empty());
    EXPECT_TRUE(isOpen(path));
}

TEST_F(Online, LinkedUploadChecksTheEventAndTheDate) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    ev.SetSetting("PortalID", variant::RInt(55));
    ev.SetSetting("EventDate", variant::RString("2025-06-01"));
    ev.Server().AnswerJob(1, 7, {.Code = 0, .Body = zipped("e")});
    ev.Changed();
    server_.SetSetting("EventDate", R"("2025-05-31")");

    online().OnlineCheckinFile();  // the dates differ: No
    EXPECT_EQ(dialogs_->questions, (std::vector<std::string>{"YVK_MSG_DATECHANGED"}));
    EXPECT_TRUE(server_.Of(16, 2).empty());
    EXPECT_TRUE(dialogs_->errors.empty());
    EXPECT_EQ(server_.Of(1, 1).at(0).params, (std::vector<std::string>{"", "", "55", "", "1"}));
    EXPECT_EQ(server_.Of(16, 4).size(), 1u);
    EXPECT_EQ(server_.Of(1, 14).at(0).params, (std::vector<std::string>{"", "", ""}));

    server_.checkResult = 0;
    online().OnlineCheckinFile();
    EXPECT_EQ(dialogs_->errors, (std::vector<std::string>{"YVK_TRA_MSG5"}));
    EXPECT_TRUE(server_.Of(16, 2).empty());
    EXPECT_TRUE(isOpen(path));
}

TEST_F(Online, UploadCopyKeepsTheFileOpenAndNamesARefusal) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    ev.SetSetting("PortalID", variant::RInt(55));
    ev.SetSetting("EventDate", variant::RString("2025-06-01"));
    ev.Server().AnswerJob(1, 7, {.Code = 0, .Body = zipped("e")});
    ev.Changed();
    server_.SetSetting("EventDate", R"("2025-06-01")");

    online().UploadCopy();
    EXPECT_TRUE(dialogs_->questions.empty()) << "same date: no question";
    EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front();
    EXPECT_EQ(dialogs_->infos, (std::vector<std::string>{"YVK_TRA_MSG11 [55]"}));
    EXPECT_EQ(server_.Of(16, 1).size(), 1u);
    EXPECT_TRUE(isOpen(path));
    EXPECT_FALSE(ev.Setting("CheckedIn") && variant::ToBool(*ev.Setting("CheckedIn")));

    server_.uploadResult = -17;
    online().OnlineCheckinFile();
    EXPECT_EQ(dialogs_->errors, (std::vector<std::string>{"refused with -17"}));
    EXPECT_TRUE(isOpen(path));
    EXPECT_FALSE(ev.Setting("CheckedIn") && variant::ToBool(*ev.Setting("CheckedIn")));
    EXPECT_EQ(table_->Heading(), "Open events") << "the heading comes back after a refusal";
    EXPECT_EQ(server_.Connections(), 2) << "one connection per operation";
}

TEST_F(Online, ForwardingStartsWithTheTokenAndStops) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    ev.SetSetting("PortalID", variant::RInt(55));
    ev.AnswerData("forwarding/start", "", {.Code = 0, .Body = ""});
    ev.AnswerData("forwarding/stop", "", {.Code = 0, .Body = ""});
    ev.Changed();
    online().OnlineForwardingStart();
    EXPECT_TRUE(dialogs_->errors.empty()) << dialogs_->errors.front();
    EXPECT_EQ(dialogs_->infos, (std::vector<std::string>{"YVK_MSG_FORWARDINGSTARTED"}));
    const auto log = ev.Log();
    const auto start = std::ranges::find_if(log, [](const auto& r) { return r.Path == "forwarding/start"; });
    ASSERT_NE(start, log.end());
    EXPECT_EQ(start->Query.at("hostname"), "127.0.0.1");
    EXPECT_EQ(start->Query.at("eventid"), "55");
    bool withToken = false;
    for (const auto& r : ev.Server().Requests())
        withToken |= r.Text().starts_with("forwarding/start") && r.Authorization == "Bearer at-good";
    EXPECT_TRUE(withToken);
    EXPECT_TRUE(conns_[0]->Forwarding().IsStarted());

    online().OnlineForwardingStop();
    EXPECT_EQ(ev.Count("forwarding/stop"), 1);
    EXPECT_FALSE(conns_[0]->Forwarding().IsStarted());

    ev.AnswerData("forwarding/start", "", {.Code = -500, .Body = R"({"error":"at-good is no good here"})"});
    online().OnlineForwardingStart();
    ASSERT_EQ(dialogs_->errors.size(), 1u);
    EXPECT_TRUE(dialogs_->errors[0].starts_with("YVK_MSG_FORWARDINGNOTSTARTED: ")) << dialogs_->errors[0];
    EXPECT_EQ(dialogs_->errors[0].find("at-good"), std::string::npos) << dialogs_->errors[0];
}

TEST_F(Online, RemovingTheLinkClearsLinkAndMarkTogether) {
    const std::string path = dir_.File("race.qel");
    auto& ev = openSelected(path);
    ev.SetSetting("PortalID", variant::RInt(55));
    ev.SetSetting("CheckedIn", variant::RBool(true));
    online().RemoveOnlineLink();  // No
    EXPECT_EQ(variant::ToInt(*ev.Setting("PortalID")), 55);

    dialogs_->answers = {true};
    online().RemoveOnlineLink();
    EXPECT_EQ(dialogs_->questions, (std::vector<std::string>{"YVK_TRA_MSG1", "YVK_TRA_MSG1"}));
    EXPECT_EQ(variant::ToInt(*ev.Setting("PortalID")), 0);
    EXPECT_FALSE(variant::ToBool(*ev.Setting("CheckedIn")));
    EXPECT_EQ(ev.Count("settings/savesettings"), 1);
    EXPECT_EQ(server_.Connections(), 0) << "the link is local";
}

TEST_F(Online, NothingHappensWithoutASelection) {
    online().OnlineCheckinFile();
    online().UploadCopy();
    online().OnlineForwardingStart();
    online().OnlineForwardingStop();
    online().RemoveOnlineLink();
    EXPECT_EQ(logins_, 0);
    EXPECT_TRUE(dialogs_->questions.empty());
    EXPECT_TRUE(dialogs_->errors.empty());
}

TEST_F(Online, LoginDialogTokenReachesTheServer) {
    // An authentication service that hands out the server's good token for the right password.
    lib::helpers::testserver::LoopbackHTTPServer auth([](const lib::helpers::testserver::Request& r) {
        if (r.target.starts_with("/token/get")) {
            if (r.body.find("pw=secret") == std::string::npos) {
                return lib::helpers::testserver::Response(401, "application/json", R"({"error":"wrong password"})");
            }
            return lib::helpers::testserver::Response(200, "application/json",
                                                      R"({"access_token":"at-good","token_type":"Bearer"})");
        }
        return lib::helpers::testserver::Response(200, "application/json", "[]");
    });
    const lib::zvbase::Settings keep = lib::zvbase::Current();
    lib::zvbase::Settings s = keep;
    s.Auth = lib::zvbase::Service{"authentication service", auth.URL("")};
    lib::zvbase::Set(s);
    showLogin_ = [](loginwnd::Options o) {
        o.key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
        auto d = loginwnd::ShowLogin(std::move(o));
        d->SetUser("anna");
        d->SetPassword("secret");
        d->OK();
    };
    online();
    auto r = online_->getOnlineClient();
    lib::zvbase::Set(keep);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->authToken.AccessToken, "at-good");
    EXPECT_EQ((*r)->eventID, 0);
    EXPECT_EQ((*r)->qel->GetConnName(), "YV Transfer");
    EXPECT_EQ(server_.Of(1, 14).at(0).auth, "Bearer at-good");
    (void)(*r)->qel->Close();
}

TEST(OnlineUpload, ProgressForLargeAndTinyBodies) {
    // The server stalls on a job sent first, so a large upload is caught halfway in the sockets.
    std::atomic<bool> stalled{false};
    OnlineServer server;
    server.onSlow = [&] {
        stalled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    };
    auto qel = lib::qelbase::qelclient::NewQELClient();
    qel->AddTrustedRootPEM(server.RootPEM());
    ASSERT_FALSE(qel->ConnectTLS("127.0.0.1", server.Port()));

    std::vector<int> seen;
    std::mutex mu;
    auto progress = [&](int p) {
        std::lock_guard l(mu);
        seen.push_back(p);
    };
    std::jthread slow([&] { (void)qel->ExecHTTP("slow", {}); });
    while (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string big(64 << 20, 'z');
    auto r = sendUpload(*qel, false, big, progress);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, 0);
    ASSERT_FALSE(seen.empty());
    for (int p : seen) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, 100);
    }
    EXPECT_TRUE(std::ranges::any_of(seen, [](int p) { return p > 0; }));
    EXPECT_EQ(server.Of(16, 2).at(0).body.size(), big.size());
    slow.join();

    // A tiny body shows no percentage, even while it waits for its answer.
    seen.clear();
    stalled = false;
    slow = std::jthread([&] { (void)qel->ExecHTTP("slow", {}); });
    while (!stalled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.uploadResult = 3;
    r = sendUpload(*qel, true, "tiny", progress);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 3);
    EXPECT_TRUE(seen.empty());
    (void)qel->Close();
}

}  // namespace
}  // namespace tavro::gui
