// The fixture of the store's tests: a new, open event file in a temporary folder of its own, named after
// the running test and removed with everything in it afterwards. Included only by the package's tests.
//
//   class HistoryTableTest : public internal::TestStore {};
//   TEST_F(HistoryTableTest, Loads) { ASSERT_TRUE(db().HistoryLoad(...)); }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

class TestStore : public ::testing::Test {
protected:
    // A fixture that adds rows of its own calls this first and stops when HasFatalFailure().
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        tmp_.emplace(std::string(info->test_suite_name()) + "-" + info->name());
        dir_ = tmp_->Path();
        const std::string path = (dir_ / "event.qel").string();
        ASSERT_TRUE(SQLite(path).Create());
        store_.emplace(path);
        auto r = store_->Open();
        ASSERT_TRUE(r) << r.error().Text();
    }
    void TearDown() override {
        if (store_) (void)store_->Close();
        store_.reset();
        tmp_.reset();
    }
    // The open store.
    SQLite& db() { return *store_; }

    // Runs a statement of the test's own, failing the test when it fails.
    void exec(std::string_view sql, std::initializer_list<Value> args = {}) {
        auto r = store_->Exec(sql, args);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Returns the first column of the first row of a query (NULL when it fails, which fails the test).
    Value cell(std::string_view sql, std::initializer_list<Value> args = {}) {
        auto r = store_->QueryRow(sql, args);
        EXPECT_TRUE(r) << (r ? "" : r.error().Text());
        return r ? r->at(0) : Value{};
    }
    // Returns the number of rows of a table, or of "table WHERE ...".
    std::int64_t count(std::string_view table) {
        return std::get<std::int64_t>(cell("SELECT COUNT(*) FROM " + std::string(table)));
    }
    // Adds a participant row with this ID (and the same bib).
    void participant(std::int64_t id) { exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {id, id}); }

    std::optional<lib::testsupport::TempDir> tmp_;
    std::filesystem::path dir_;
    std::optional<SQLite> store_;
};

}  // namespace qelserver::database::sqlite::internal
