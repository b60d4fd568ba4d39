// The fixture of the store's tests: a new, open event file in a temporary folder of its own, named after
// the running test and removed with everything in it afterwards. Included only by the package's tests.
//
//   class HistoryTableTest : public internal::TestStore {};
//   TEST_F(HistoryTableTest, Loads) { ASSERT_TRUE(db().HistoryLoad(...)); }
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

class TestStore : public ::testing::Test {
protected:
    // A fixture that adds rows of its own calls this first and stops when HasFatalFailure().
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() / (std::string(info->test_suite_name()) + "-" + info->name() +
                                                          "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const std::string path = (dir_ / "event.qel").string();
        ASSERT_TRUE(SQLite(path).Create());
        store_.emplace(path);
        auto r = store_->Open();
        ASSERT_TRUE(r) << r.error().Text();
    }
    void TearDown() override {
        if (store_) (void)store_->Close();
        store_.reset();
        std::filesystem::remove_all(dir_);
    }
    // The open store.
    SQLite& db() { return *store_; }

    std::filesystem::path dir_;
    std::optional<SQLite> store_;
};

}  // namespace qelserver::database::sqlite::internal
