// livedb: the set-up of a test against the throw-away MariaDB server — the tables of a package's schema
// file made afresh, so that every test starts from empty tables. Not for production code.
//
//   ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);
//   const auto server = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
//   ASSERT_TRUE(lib::testsupport::livedb::FreshTables(server, "dbtiming.sql", "connections, exporters"));
//   auto db = lib::mariadb::New(server.Address(), server.user, server.password, server.db, false);
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "lib/testsupport/testdb.h"

namespace lib::testsupport::livedb {

// Connects to the server as its administrator, drops the tables (a comma-separated list) and runs the
// schema file's statements; returns success, or a failure naming the step that failed and why.
testing::AssertionResult FreshTables(const TestDBServer& server, const std::filesystem::path& schemaFile,
                                     std::string_view tables);

}  // namespace lib::testsupport::livedb
