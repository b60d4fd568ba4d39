#include "qelserver/pkg/events/engine/dependencies/listeners.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/testsupport/logcapture.h"

namespace qelserver::events::engine::dependencies {
namespace {

namespace errors = lib::log::errors;

// Listens to three kinds, writing "name kind args" to the journal; fails or crashes when told.
class Probe : public ListenerContestDeleted, public ListenerSettingChanged, public ListenerNewModJobID {
public:
    Probe(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
    Result<void> OnContestDeleted(std::int64_t id) override { return act("ContestDeleted " + std::to_string(id)); }
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override {
        return act("SettingChanged " + std::string(name) + " " + std::to_string(foreignID));
    }
    Result<void> OnNewMobJobID(std::int64_t a, std::int64_t b) override {
        return act("NewModJobID " + std::to_string(a) + ";" + std::to_string(b));
    }
    bool fail = false;
    bool crash = false;
    std::function<void()> during;

private:
    Result<void> act(const std::string& what) {
        journal_.push_back(name_ + " " + what);
        if (during) during();
        if (crash) throw std::logic_error("listener bug");
        if (fail) return std::unexpected(errors::New(name_ + " failed"));
        return {};
    }
    std::string name_;
    std::vector<std::string>& journal_;
};

class Firing : public ::testing::Test {
protected:
    lib::testsupport::CapturedLog captured;
    std::shared_ptr<lib::testsupport::LogCapture> sink = captured.sink;
    Listeners listeners;
    std::vector<std::string> journal;
    Probe a{"A", journal}, b{"B", journal}, c{"C", journal};
};

TEST_F(Firing, WithoutListenersSucceeds) {
    EXPECT_TRUE(listeners.ContestDeleted(1));
    EXPECT_TRUE(listeners.TimingPointAdded(eventmodel::TimingPoint{}));
    EXPECT_TRUE(listeners.ParticipantDeleted(PartIDList{1, 2}));
}

TEST_F(Firing, CallsInRegistrationOrderAndStopsAtTheFirstError) {
    for (Probe* p : {&a, &b, &c}) listeners.AddContestDeletedListener(p);
    EXPECT_TRUE(listeners.ContestDeleted(4));
    b.fail = true;
    auto r = listeners.ContestDeleted(5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "B failed");
    EXPECT_EQ(journal, (std::vector<std::string>{"A ContestDeleted 4", "B ContestDeleted 4", "C ContestDeleted 4",
                                                 "A ContestDeleted 5", "B ContestDeleted 5"}));
}

TEST_F(Firing, ACrashIsLoggedWithItsKindAndStopsTheFiring) {
    struct Case {
        std::function<Result<void>(Listeners&)> fire;
        std::function<void(Listeners&, Probe*)> add;
        const char* place;
    };
    const Case cases[] = {
        {[](Listeners& l) { return l.ContestDeleted(1); },
         [](Listeners& l, Probe* p) { l.AddContestDeletedListener(p); }, "Panic recover in ContestDeleted:"},
        {[](Listeners& l) { return l.NewModJobID(7, 3); }, [](Listeners& l, Probe* p) { l.AddNewModJobIDListener(p); },
         "Panic recover in NewMobJobID:"},
    };
    a.crash = true;
    for (const Case& k : cases) {
        journal.clear();
        Listeners fresh;
        k.add(fresh, &a);
        k.add(fresh, &b);
        auto r = k.fire(fresh);
        EXPECT_FALSE(r) << k.place;  // a change whose followers failed is not done
        EXPECT_EQ(journal.size(), 1u) << k.place;
        EXPECT_TRUE(sink->Has(k.place)) << sink->Text();
    }
}

TEST_F(Firing, RepeatedRegistrationsAndRemoval) {
    listeners.AddSettingChangedListener(&a);
    listeners.AddSettingChangedListener(&b);
    listeners.AddSettingChangedListener(&a);
    listeners.RemoveSettingChangedListener(&c);  // not registered: nothing
    EXPECT_TRUE(listeners.SettingChanged("EventDate", -3));
    listeners.RemoveSettingChangedListener(&a);  // the first registration goes
    EXPECT_TRUE(listeners.SettingChanged("eventtimezone", 0));
    EXPECT_EQ(journal, (std::vector<std::string>{"A SettingChanged EVENTDATE -3", "B SettingChanged EVENTDATE -3",
                                                 "A SettingChanged EVENTDATE -3", "B SettingChanged EVENTTIMEZONE 0",
                                                 "A SettingChanged EVENTTIMEZONE 0"}));
}

TEST_F(Firing, ListenersAddedDuringAFiringJoinTheNextOne) {
    listeners.AddContestDeletedListener(&a);
    a.during = [&] {
        listeners.AddContestDeletedListener(&b);
        a.during = nullptr;
    };
    EXPECT_TRUE(listeners.ContestDeleted(1));
    EXPECT_TRUE(listeners.ContestDeleted(2));
    EXPECT_EQ(journal, (std::vector<std::string>{"A ContestDeleted 1", "A ContestDeleted 2", "B ContestDeleted 2"}));
}

}  // namespace
}  // namespace qelserver::events::engine::dependencies
