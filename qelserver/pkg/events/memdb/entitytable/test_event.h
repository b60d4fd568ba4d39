// The fixture of the in-memory tables' tests: a new, open event file in a temporary folder of its
// own (named after the running test, removed afterwards), the event's log augmentor and a manual
// clock for the idle drop. Included by tests only; their executable links qelserver_database_sqlite.
//
//   class TeamScoresTest : public entitytable::TestEvent<> {};
//   TEST_F(TeamScoresTest, RoundTrip) {
//     TeamScores t(db(), aug(), clock());
//     ...
//     Reopen();  // close and open the file again, to see what was written
//   }
//
// A test that makes the file fail some operation gives its own store class, derived from
// sqlite::SQLite with that operation overridden: `class FailingSave : public entitytable::TestEvent<MyStore>`.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::memdb::entitytable {

template <class Store = database::sqlite::SQLite>
class TestEvent : public ::testing::Test {
protected:
    // A fixture that adds rows of its own calls this first and stops when HasFatalFailure().
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "event.qel").string();
        ASSERT_TRUE(database::sqlite::SQLite(path_).Create());
        OpenStore();
    }
    void TearDown() override {
        if (store_) (void)store_->Close();
        store_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Closes the file and opens it again with a new store; tables built on the old one are stale.
    void Reopen() {
        if (store_) (void)store_->Close();
        store_.reset();
        OpenStore();
    }

    // The open store, the event's augmentor, the clock to hand to the tables, the event file's path
    // and the test's folder.
    Store& db() { return *store_; }
    gen::LogAugmentor& aug() { return aug_; }
    gen::locked::ManualClock& clock() { return clock_; }
    const std::string& path() const { return path_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    void OpenStore() {
        store_.emplace(path_);
        auto r = store_->Open();
        ASSERT_TRUE(r) << r.error().Text();
    }

    std::filesystem::path dir_;
    std::string path_;
    std::optional<Store> store_;
    gen::LogAugmentor aug_;
    gen::locked::ManualClock clock_{1'700'000'000};
};

}  // namespace qelserver::events::memdb::entitytable
