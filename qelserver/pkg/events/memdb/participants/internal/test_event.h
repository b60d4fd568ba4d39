// The fixture of the package's tests: a new event file (entitytable::TestEvent) with its settings
// store, the event's zone set to Europe/Berlin. Included by the package's tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::participants::internal {

template <class Store = database::sqlite::SQLite>
class SettingsEvent : public entitytable::TestEvent<Store> {
protected:
    void SetUp() override {
        entitytable::TestEvent<Store>::SetUp();
        if (this->HasFatalFailure()) return;
        auto st = settings::Settings::NewSettings(this->db(), this->aug(), "", this->clock());
        ASSERT_TRUE(st) << st.error().Text();
        settings_ = std::move(*st);
        ASSERT_TRUE(settings_->SaveValue("EventTimeZone", eventmodel::variant::RString("Europe/Berlin"), 0, 0));
    }
    void TearDown() override {
        settings_.reset();
        entitytable::TestEvent<Store>::TearDown();
    }
    settings::Settings& settings() { return *settings_; }

private:
    std::unique_ptr<settings::Settings> settings_;
};

}  // namespace qelserver::events::memdb::participants::internal
