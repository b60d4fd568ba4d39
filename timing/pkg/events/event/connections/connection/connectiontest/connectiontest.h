// connectiontest: a timing-event user for tests of device connections. It records the passings it is
// given (counting each as written at once, as a writer would after the event server took it), serves
// the settings the test sets, and can refuse passings. Not for production code.
//
//   auto user = std::make_shared<connectiontest::FakeEventUser>();
//   user->SetSettings(settings);
//   ... connection->Run() ...
//   ASSERT_TRUE(user->WaitFor(3));
//   EXPECT_EQ(user->Added()[0].Bib, 1201);
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "timing/pkg/events/event/connections/connection/connection.h"

namespace timing::events::event::connections::connection::connectiontest {

class FakeEventUser final : public EventUser {
public:
    FakeEventUser();

    // Sets what GetSettings answers (UTC, one-day event at start) and moves the settings counter on, as
    // a change of the event's settings does.
    void SetSettings(Result<settings::EventSettings> s);
    // Makes AddPassing fail with err from now on (empty: succeed again).
    void SetAddError(Error err);
    // Makes AddPassing fail once the given number of further passings was taken.
    void FailAfter(int n);
    // Returns the passings taken so far, in order.
    std::vector<eventmodel::PassingToProcess> Added() const;
    // Waits up to the limit until at least n passings were taken.
    bool WaitFor(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Returns how often GetSettings was called.
    int SettingsReads() const;

    Result<std::size_t> AddPassing(eventmodel::PassingToProcess&& passing, WriteRefs refs) override;
    Result<settings::EventSettings> GetSettings() override;
    std::int64_t SettingsCounter() const override;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Result<settings::EventSettings> settings_;
    Error addErr_;
    int failAfter_ = -1;
    int settingsReads_ = 0;
    std::int64_t counter_ = 1;
    std::vector<eventmodel::PassingToProcess> added_;
};

}  // namespace timing::events::event::connections::connection::connectiontest
