#include "timing/pkg/events/event/connections/connection/connectiontest/connectiontest.h"

namespace timing::events::event::connections::connection::connectiontest {

namespace errors = ::lib::log::errors;

FakeEventUser::FakeEventUser() : settings_(settings::EventSettings{}) {}

void FakeEventUser::SetSettings(Result<settings::EventSettings> s) {
    std::lock_guard lock(mu_);
    settings_ = std::move(s);
    ++counter_;
}

void FakeEventUser::SetAddError(Error err) {
    std::lock_guard lock(mu_);
    addErr_ = std::move(err);
}

void FakeEventUser::FailAfter(int n) {
    std::lock_guard lock(mu_);
    failAfter_ = n;
}

std::vector<eventmodel::PassingToProcess> FakeEventUser::Added() const {
    std::lock_guard lock(mu_);
    return added_;
}

bool FakeEventUser::WaitFor(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return added_.size() >= n; });
}

int FakeEventUser::SettingsReads() const {
    std::lock_guard lock(mu_);
    return settingsReads_;
}

Result<std::size_t> FakeEventUser::AddPassing(eventmodel::PassingToProcess&& passing, WriteRefs refs) {
    std::lock_guard lock(mu_);
    if (addErr_) return std::unexpected(addErr_);
    if (failAfter_ == 0) return std::unexpected(errors::New("passing queue full"));
    if (failAfter_ > 0) --failAfter_;
    refs.Written(passing.Passing.FileNo, passing.Passing.PassingNo);
    added_.push_back(std::move(passing));
    cv_.notify_all();
    return added_.size();
}

Result<settings::EventSettings> FakeEventUser::GetSettings() {
    std::lock_guard lock(mu_);
    ++settingsReads_;
    if (!settings_) return settings_;
    settings::EventSettings s = *settings_;
    s.ModJobIDSettings = counter_;
    return s;
}

std::int64_t FakeEventUser::SettingsCounter() const {
    std::lock_guard lock(mu_);
    return counter_;
}

}  // namespace timing::events::event::connections::connection::connectiontest
