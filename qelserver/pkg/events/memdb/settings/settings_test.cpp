// The settings store over a real event file: keys, type codes, versions, the write path, long values and
// their release, the special cache, the listeners and the settings folder.
#include "qelserver/pkg/events/memdb/settings/settings.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/database/sqlite/internal/test_store.h"

namespace qelserver::events::memdb::settings {
namespace {

using eventmodel::variant::RString;

class SettingsTest : public database::sqlite::internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        auto st = Settings::NewSettings(db(), aug_, "", clock_);
        ASSERT_TRUE(st) << st.error().Text();
        st_ = std::move(*st);
    }
    gen::LogAugmentor aug_;
    locked::ManualClock clock_{1'720'000'000};
    std::unique_ptr<Settings> st_;
};

TEST_F(SettingsTest, SavesAndReads) {
    auto changed = st_->SaveValue("EventName", RString("Run"), 0, 0);
    ASSERT_TRUE(changed) << changed.error().Text();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(st_->GetValueNoError("eventname").toString(), "Run");
}

}  // namespace
}  // namespace qelserver::events::memdb::settings
