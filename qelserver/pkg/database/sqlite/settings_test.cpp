// The settings table of the event file: names match without regard to the case of A to Z, loads come
// in name order, long values come back whole, saves by ID and deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using dbmodel::Setting;

class SettingsTableTest : public internal::TestStore {
protected:
    std::int64_t save(Setting s) {
        auto id = db().SettingCreateOrUpdate(s);
        EXPECT_TRUE(id) << (id ? "" : id.error().Text());
        return id ? *id : 0;
    }
};

TEST_F(SettingsTableTest, LoadFindsNameWithoutRegardToCaseAndKeepsStoredCase) {
    const std::int64_t id =
        save({.Name = "EventName", .Type = 0, .ForeignID = 0, .Value = "Run", .RandomVersionID = 7});
    auto s = db().SettingLoad("eventname", 0);
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(
        *s, (Setting{.ID = id, .Name = "EventName", .Type = 0, .ForeignID = 0, .Value = "Run", .RandomVersionID = 7}));

    auto missing = db().SettingLoad("EventName", 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "setting not found: sql: no rows in result set");
    EXPECT_EQ(lib::log::errors::No(missing.error()), 0);
}

TEST_F(SettingsTableTest, LoadAllOrdersByNameIgnoringCaseThenForeignID) {
    save({.Name = "b2", .ForeignID = 0});
    save({.Name = "A1", .ForeignID = 3});
    save({.Name = "A1", .ForeignID = -2});
    save({.Name = "a1", .ForeignID = 0});  // NOCASE: another foreign ID of A1
    auto all = db().SettingsLoad();
    ASSERT_TRUE(all) << all.error().Text();
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& s : *all) got.emplace_back(s.Name, s.ForeignID);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"A1", -2}, {"a1", 0}, {"A1", 3}, {"b2", 0}}));
}

TEST_F(SettingsTableTest, LongValuesComeBackWhole) {
    const std::string big(5000, 'x');
    save({.Name = "Big", .Type = 1, .Value = big});
    auto one = db().SettingLoad("BIG", 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->Value, big);
    auto all = db().SettingsLoad();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().Value, big);
}

TEST_F(SettingsTableTest, SaveByID) {
    const std::int64_t id = save({.Name = "Country", .Value = "DE"});
    // A new row whose name differs only in case collides with the unique index and adds nothing.
    auto dup = db().SettingCreateOrUpdate({.Name = "COUNTRY", .Value = "AT"});
    ASSERT_FALSE(dup);
    // With the stored row's ID the row is overwritten, letter case of the name included.
    EXPECT_EQ(save({.ID = id, .Name = "COUNTRY", .Type = 0, .Value = "AT", .RandomVersionID = 5}), id);
    // An ID without a row adds the row under exactly that ID.
    EXPECT_EQ(save({.ID = 77, .Name = "Other", .Value = "x"}), 77);
    auto all = db().SettingsLoad();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0],
              (Setting{.ID = id, .Name = "COUNTRY", .Type = 0, .ForeignID = 0, .Value = "AT", .RandomVersionID = 5}));
    EXPECT_EQ((*all)[1].ID, 77);
}

TEST_F(SettingsTableTest, DeleteByID) {
    const std::int64_t id = save({.Name = "Gone", .Value = "x"});
    ASSERT_TRUE(db().SettingDelete(id));
    EXPECT_TRUE(db().SettingDelete(id));  // no row: no error
    auto all = db().SettingsLoad();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
}

}  // namespace
}  // namespace qelserver::database::sqlite
