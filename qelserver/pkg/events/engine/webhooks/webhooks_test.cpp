// Webhooks against a loopback server: definitions and their setting, the messages of each type with
// filters and fields, the checked-out state, and the send task's pacing, retries, back-off, dropping,
// allowed schemes, warnings, and its life beyond the event.
#include "qelserver/pkg/events/engine/webhooks/webhooks.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/lists/lists.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/events/engine/webhooks/internal/sender.h"
#include "qelserver/pkg/events/memdb/gen/gentest/gentest.h"

namespace qelserver::events::engine::webhooks {
namespace {

using namespace std::chrono_literals;
namespace errors = lib::log::errors;
namespace lists = eventmodel::variant::lists;
namespace testserver = lib::helpers::testserver;
namespace variant = eventmodel::variant;
using eventmodel::WebHook;
using eventmodel::WebHookType;
using variant::Variant;

// Never sleeps; keeps the pauses. Each reading of the time moves it on by step. While held, a pause
// waits for Open, so that a test can queue several messages before the task moves past the first.
class TestClock final : public SendClock {
public:
    std::chrono::steady_clock::time_point Now() const override {
        std::lock_guard lock(mu_);
        return now_ += step;
    }
    void Sleep(std::chrono::nanoseconds pause) const override {
        std::unique_lock lock(mu_);
        pauses_.push_back(pause);
        opened_.wait(lock, [&] { return !held_; });
    }
    void Hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void Open() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        opened_.notify_all();
    }
    std::vector<std::chrono::nanoseconds> Pauses() const {
        std::lock_guard lock(mu_);
        return pauses_;
    }
    std::chrono::nanoseconds step{0};

private:
    mutable std::mutex mu_;
    mutable std::chrono::steady_clock::time_point now_{};
    mutable std::vector<std::chrono::nanoseconds> pauses_;
    mutable std::condition_variable opened_;
    bool held_ = false;
};

// The loopback endpoint: answers by path ("/fail" 500, "/gone" 404, "/moved" a redirect to a file, else
// 200), keeps every request, and holds the answer to "/hold" until released.
class Endpoint {
public:
    Endpoint()
        : server_([this](const testserver::Request& r) {
              {
                  std::unique_lock lock(mu_);
                  requests_.push_back(r);
                  if (r.target == "/hold") released_.wait(lock, [&] { return open_; });
              }
              const std::string path = r.target.substr(0, r.target.find('?'));
              if (path == "/fail") return testserver::Response(500, "text/plain", "down");
              if (path == "/gone") return testserver::Response(404, "text/plain", "no");
              if (path == "/moved")
                  return testserver::Response(302, "text/plain", "", "Location: file:///etc/hostname\r\n");
              return testserver::Response(200, "text/plain", "ok");
          }) {}
    ~Endpoint() { Release(); }
    std::string URL(std::string_view path) const { return server_.URL(path); }
    std::vector<testserver::Request> Requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<std::string> Targets() {
        std::vector<std::string> out;
        for (const auto& r : Requests()) out.push_back(r.target);
        return out;
    }
    void Release() {
        std::lock_guard lock(mu_);
        open_ = true;
        released_.notify_all();
    }
    int Connections() const { return server_.Connections(); }

private:
    std::mutex mu_;
    std::condition_variable released_;
    bool open_ = false;
    std::vector<testserver::Request> requests_;
    testserver::LoopbackHTTPServer server_;
};

// Returns once check() holds, or false after 10 s.
bool eventually(const std::function<bool()>& check) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        if (check()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return check();
}

// A field computed from the handle.
class Computed final : public fields::LeafField {
public:
    Computed(std::string name, std::function<Variant(PartID)> fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    fields::FieldPtr Copy() const override { return std::make_shared<Computed>(name_, fn_); }
    fields::RListPtr GetValueMulti(const memdb::gen::PartIDList& pids, memdb::gen::GetValueEnv*) const override {
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = fn_(pids[i]);
        return out;
    }
    std::string ToString(bool, int) const override { return name_; }

private:
    std::string name_;
    std::function<Variant(PartID)> fn_;
};

// "Bib" is 100 + handle, "Name" "P<handle>", "Even" whether the handle is even, "Gen" the generation the
// test sets; nothing else is a field.
class TestFields final : public fields::Handler {
public:
    explicit TestFields(const std::atomic<int>& generation) : generation_(generation) {}
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        const std::string name(text);
        if (name == "Bib") return std::make_shared<Computed>(name, [](PartID p) { return variant::RInt(100 + p); });
        if (name == "Name")
            return std::make_shared<Computed>(name, [](PartID p) { return variant::RString("P" + std::to_string(p)); });
        if (name == "Even")
            return std::make_shared<Computed>(name, [](PartID p) { return variant::RBool(p % 2 == 0); });
        if (name == "Gen")
            return std::make_shared<Computed>(name, [this](PartID) { return variant::RInt(generation_.load()); });
        return nullptr;
    }

private:
    const std::atomic<int>& generation_;
};

using memdb::gen::gentest::NoParticipants;

class Hooks : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug, "");
        ASSERT_TRUE(st) << st.error().Text();
        store = std::move(*st);
        ASSERT_TRUE(store->EventIDUpdate("evt-1"));
        registry.AddHandler(std::make_shared<TestFields>(generation), fields::IsFieldMode::kAll, false);
    }
    std::unique_ptr<WebHooks> open() { return NewWebHooks(*store, registry, aug, listeners, clock); }
    static WebHook hook(WebHookType type, std::string url, std::vector<std::string> fieldNames = {},
                        std::string filter = "") {
        WebHook h;
        h.Type = type;
        h.URL = std::move(url);
        if (!fieldNames.empty()) h.Fields = std::move(fieldNames);
        h.Filter = std::move(filter);
        return h;
    }
    static std::vector<std::int64_t> ids(const std::vector<WebHook>& list) {
        std::vector<std::int64_t> out;
        for (const auto& h : list) out.push_back(h.ID);
        return out;
    }
    // The "Values" object of a posted message.
    static std::string values(const testserver::Request& r) {
        const auto at = r.body.find("\"Values\":");
        return at == std::string::npos ? "" : r.body.substr(at + 9, r.body.size() - at - 10);
    }

    lib::testsupport::CapturedLog log;
    std::atomic<int> generation{1};
    memdb::gen::LogAugmentor aug;
    std::unique_ptr<memdb::settings::Settings> store;
    NoParticipants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug, pids};
    dependencies::Listeners listeners;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    Endpoint endpoint;
};

TEST_F(Hooks, DefinitionsAreNumberedSortedAndSaved) {
    auto hooks = open();
    const WebHook fresh[] = {hook(WebHookType::kParticipantAdded, "a"), hook(WebHookType::kRawDataAdded, "b")};
    auto first = hooks->InsertChange(fresh);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(*first, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(hooks->Get()[1].OrderPos, 2);

    WebHook moved = hook(WebHookType::kChangeCounter, "moved");
    moved.ID = 1;
    moved.OrderPos = 5;
    WebHook third = hook(WebHookType::kParticipantChanged, "c");
    third.OrderPos = 3;
    const WebHook change[] = {moved, third};
    auto second = hooks->InsertChange(change);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids(hooks->Get()), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(hooks->Get()[2].URL, "moved");

    auto missing = hooks->Delete(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "webhook not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
    ASSERT_TRUE(hooks->Delete(3));
    EXPECT_EQ(ids(hooks->Get()), (std::vector<std::int64_t>{2, 1}));

    // The setting holds the list; another engine of the event reads it back.
    auto text = store->GetValue("WebHooks");
    ASSERT_TRUE(text);
    EXPECT_EQ(variant::ToString(*text), eventmodel::record::ToJSON(hooks->Get()));
    hooks.reset();
    EXPECT_EQ(ids(open()->Get()), (std::vector<std::int64_t>{2, 1}));
    EXPECT_NE(log.sink->Text().find("WebHooks loaded [2]"), std::string::npos);
}

TEST_F(Hooks, AnUnreadableSettingOpensWithoutWebhooks) {
    ASSERT_TRUE(store->SaveValue("WebHooks", variant::RString("[{\"ID\":"), 0, 0));
    auto hooks = open();
    EXPECT_TRUE(hooks->Get().empty());
    EXPECT_NE(log.sink->Text().find("error loading webhooks"), std::string::npos);
    EXPECT_TRUE(listeners.ParticipantAdded(1));
    hooks->SendQueue();
    EXPECT_FALSE(hooks->Sending());
}

TEST_F(Hooks, EachTypeSendsItsValuesAfterTheJob) {
    auto hooks = open();
    WebHook disabled = hook(WebHookType::kParticipantAdded, endpoint.URL("/disabled"));
    disabled.Disabled = true;
    const WebHook list[] = {
        hook(WebHookType::kParticipantAdded, endpoint.URL("/added")),
        hook(WebHookType::kParticipantChanged, endpoint.URL("/changed"), {"Name", "Bib", "Gen", "Nothing"}, "Even"),
        hook(WebHookType::kRawDataAdded, endpoint.URL("/raw")),
        hook(WebHookType::kRawDataAdded, endpoint.URL("/rawf"), {"Name"}),
        hook(WebHookType::kChangeCounter, endpoint.URL("/any")),
        hook(WebHookType::kSettingsChangeCounter, endpoint.URL("/config")),
        hook(WebHookType::kChangeCounter, endpoint.URL("/never"), {}, "NoSuchField"),
        hook(WebHookType::kParticipantAdded, ""),  // consumed without a request
        disabled,
    };
    ASSERT_TRUE(hooks->InsertChange(list));

    eventmodel::RawData raw;
    raw.ID = 77;
    ASSERT_TRUE(listeners.ParticipantAdded(3));
    ASSERT_TRUE(listeners.ParticipantUpdated(3));  // odd: filtered out
    ASSERT_TRUE(listeners.ParticipantUpdated(4));
    ASSERT_TRUE(listeners.RawDataAdded(5, raw, true));
    raw.ID = 78;
    ASSERT_TRUE(listeners.RawDataAdded(5, raw, false));  // a replay
    ASSERT_TRUE(listeners.NewModJobID(10, 9));
    ASSERT_TRUE(listeners.NewModJobID(11, 11));
    // The builders read the event as the job left it, but keep the definitions they were queued with.
    generation = 2;
    WebHook renamed = list[0];
    renamed.ID = 1;
    renamed.URL = endpoint.URL("/elsewhere");
    ASSERT_TRUE(hooks->InsertChange(std::span(&renamed, 1)));
    EXPECT_EQ(endpoint.Connections(), 0);

    hooks->SendQueue();
    ASSERT_TRUE(eventually([&] { return !hooks->Sending(); }));
    const auto got = endpoint.Requests();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"/added", R"({"Bib":103})"},
        {"/changed", R"({"Bib":104,"Gen":2,"Name":"P4","Nothing":null})"},
        {"/raw", R"({"ID":77})"},
        {"/rawf", R"({"Name":"P5"})"},
        {"/any", R"({"ModJobID":10,"ModJobIDSettings":9})"},
        {"/any", R"({"ModJobID":11,"ModJobIDSettings":11})"},
        {"/config", R"({"ModJobID":11,"ModJobIDSettings":11})"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].target, want[i].first) << i;
        EXPECT_EQ(values(got[i]), want[i].second) << i;
        EXPECT_EQ(got[i].method, "POST");
        EXPECT_NE(got[i].headers.find("Content-Type: application/json\r\n"), std::string::npos);
    }
    // The whole message: event, webhook, the moment it was built in the computer's zone, the values.
    const std::string head = R"({"EventID":"evt-1","WebHookID":1,"TimeStamp":")";
    const std::string tail = R"(","Values":{"Bib":103}})";
    const std::string& body = got[0].body;
    ASSERT_TRUE(body.starts_with(head) && body.ends_with(tail)) << body;
    const std::string text = body.substr(head.size(), body.size() - head.size() - tail.size());
    auto stamp = eventmodel::record::ParseRFC3339(text);
    ASSERT_TRUE(stamp) << text;
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - stamp->ToSysTime()), std::chrono::minutes(1));

    hooks->SendQueue();  // the queue was emptied
    EXPECT_FALSE(hooks->Sending());
}

TEST_F(Hooks, ACheckedOutEventSendsNothing) {
    auto hooks = open();
    const WebHook h = hook(WebHookType::kParticipantAdded, endpoint.URL("/added"));
    ASSERT_TRUE(hooks->InsertChange(std::span(&h, 1)));

    hooks->CheckedOutSet(true);
    EXPECT_TRUE(hooks->CheckedOutGet());
    ASSERT_TRUE(listeners.ParticipantAdded(1));
    hooks->CheckedOutSet(false);
    hooks->SendQueue();

    ASSERT_TRUE(listeners.ParticipantAdded(2));  // queued, then checked out within the job
    hooks->CheckedOutSet(true);
    hooks->SendQueue();
    hooks->CheckedOutSet(false);
    hooks->SendQueue();

    EXPECT_FALSE(hooks->Sending());
    EXPECT_EQ(endpoint.Connections(), 0);
}

TEST_F(Hooks, TheSendTaskOutlivesTheEvent) {
    auto hooks = open();
    const WebHook list[] = {hook(WebHookType::kParticipantAdded, endpoint.URL("/hold")),
                            hook(WebHookType::kParticipantAdded, endpoint.URL("/after"))};
    ASSERT_TRUE(hooks->InsertChange(list));
    ASSERT_TRUE(listeners.ParticipantAdded(1));
    hooks->SendQueue();
    ASSERT_TRUE(eventually([&] { return endpoint.Requests().size() == 1; }));

    // The event closes while a post is under way.
    hooks.reset();
    store.reset();
    EXPECT_TRUE(listeners.ParticipantAdded(2));  // nobody listens any more
    endpoint.Release();
    ASSERT_TRUE(eventually([&] { return clock.use_count() == 1; }));  // the task ended and freed its sender
    EXPECT_EQ(endpoint.Targets(), (std::vector<std::string>{"/hold", "/after"}));
}

class Sending : public ::testing::Test {
protected:
    void enqueue(std::string url, std::int64_t id = 1) {
        eventmodel::WebHookMessage m;
        m.EventID = "evt-2";
        m.WebHookID = id;
        WebHook wh;
        wh.ID = id;
        wh.URL = std::move(url);
        sender->Enqueue(std::move(m), std::move(wh));
    }
    bool done() {
        return eventually([&] { return !sender->Sending(); });
    }
    static std::vector<std::chrono::nanoseconds> seconds(std::initializer_list<int> s) {
        std::vector<std::chrono::nanoseconds> out;
        for (int x : s) out.push_back(std::chrono::seconds(x));
        return out;
    }

    lib::testsupport::CapturedLog log;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::shared_ptr<internal::Sender> sender = internal::Sender::New("evt-2", clock);
    Endpoint endpoint;
};

TEST_F(Sending, AFailingEndpointBacksOffToSixtyFourSecondsAndDropsAtTheTwentiethFailure) {
    enqueue(endpoint.URL("/fail"));
    ASSERT_TRUE(done());
    EXPECT_EQ(endpoint.Requests().size(), 20u);
    auto want = seconds({1, 2, 4, 8, 16, 32});
    want.resize(20, 64s);
    EXPECT_EQ(clock->Pauses(), want);
    EXPECT_NE(log.sink->Text().find("error sending webhook message: http response code 500"), std::string::npos);
}

TEST_F(Sending, FourHundredsCountAsSentAndFailuresCountAcrossMessages) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> requests;
        std::vector<std::chrono::nanoseconds> firstPauses;
    };
    std::vector<std::string> failThenGone = {"/fail", "/gone", "/ok"};
    failThenGone.resize(3 + 20, "/fail");  // a success resets the count: twenty more failures
    std::vector<std::string> twoFailing;
    for (int i = 0; i < 21; ++i) twoFailing.push_back(i % 2 ? "/fail?b" : "/fail?a");
    const Case cases[] = {
        {"a 404 is sent once; a 500 comes again after the others",
         {"/fail", "/gone", "/ok"},
         failThenGone,
         {1s, 1ms, 1ms, 2ms, 4ms}},
        // The 20th failure in a row drops its message, and the 21st the other one.
        {"two failing messages share one count", {"/fail?a", "/fail?b"}, twoFailing, {1s, 2s, 4s}},
    };
    for (const auto& c : cases) {
        Endpoint fresh;
        clock = std::make_shared<TestClock>();
        sender = internal::Sender::New("evt-2", clock);
        clock->Hold();  // all messages queued before the first is tried again
        for (const auto& p : c.paths) enqueue(fresh.URL(p));
        clock->Open();
        ASSERT_TRUE(done()) << c.name;
        EXPECT_EQ(fresh.Targets(), c.requests) << c.name;
        auto pauses = clock->Pauses();
        pauses.resize(c.firstPauses.size());
        EXPECT_EQ(pauses, c.firstPauses) << c.name;
    }
}

TEST_F(Sending, OnlyHTTPAndHTTPSArePosted) {
    const std::string refused[] = {"file:///etc/hostname", "ftp://127.0.0.1:1/x", "gopher://127.0.0.1/",
                                   endpoint.URL("/moved")};
    for (const auto& url : refused) {
        clock = std::make_shared<TestClock>();
        sender = internal::Sender::New("evt-2", clock);
        enqueue(url);
        ASSERT_TRUE(done()) << url;
        EXPECT_EQ(clock->Pauses().size(), 20u) << url;  // a failure every time
    }
    EXPECT_EQ(endpoint.Targets(), std::vector<std::string>(20, "/moved"));  // the redirect is not followed to a file

    enqueue("");  // no address: consumed without a request
    ASSERT_TRUE(done());
    EXPECT_EQ(clock->Pauses().back(), 1ms);
}

TEST_F(Sending, LongQueuesAndSlowPostsAreLogged) {
    enqueue(endpoint.URL("/hold"));
    ASSERT_TRUE(eventually([&] { return endpoint.Requests().size() == 1; }));
    for (int i = 0; i < 1250; ++i) enqueue("");
    endpoint.Release();
    ASSERT_TRUE(done());
    const std::string text = log.sink->Text();
    std::vector<int> warned;
    constexpr std::string_view kWarning = "webhook queue length for event evt-2 is ";
    for (auto at = text.find(kWarning); at != std::string::npos; at = text.find(kWarning, at + 1)) {
        warned.push_back(std::stoi(text.substr(at + kWarning.size())));
    }
    EXPECT_EQ(warned, (std::vector<int>{1100, 1200}));

    clock->step = 6s;
    enqueue(endpoint.URL("/ok"));
    ASSERT_TRUE(done());
    EXPECT_NE(log.sink->Text().find("Took 6000ms to send webhook for event evt-2"), std::string::npos);
}

}  // namespace
}  // namespace qelserver::events::engine::webhooks
