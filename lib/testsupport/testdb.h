// testdb: the throw-away database servers of the tests, which scripts/mariadb-test-server and
// scripts/postgres-test-server start and name in ZV_TEST_MARIADB_* and ZV_TEST_POSTGRES_* (HOST, PORT,
// USER, PASSWORD, DB). scripts/test starts both; under CI=true a test without its server fails.
//
//   ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);   // in the test or its SetUp
//   const lib::testsupport::TestDBServer s = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
//   auto db = lib::mariadb::New(s.Address(), s.user, s.password, s.db, false);
#pragma once

#include <optional>
#include <string>

#include "lib/testsupport/require.h"

namespace lib::testsupport {

enum class TestDB { MariaDB, PostgreSQL };

struct TestDBServer {
    std::string host, port, user, password, db;
    // Returns "host:port".
    std::string Address() const { return host + ":" + port; }
};

// Returns the server of that kind the set-up started, none when its variables are not set.
std::optional<TestDBServer> FindTestDB(TestDB kind);
// Returns what a test says when the server is missing, and how to start it.
std::string MissingTestDB(TestDB kind);

}  // namespace lib::testsupport

#define ZV_REQUIRE_TEST_DB(kind) \
    ZV_REQUIRE_OR_SKIP(::lib::testsupport::FindTestDB(kind).has_value(), ::lib::testsupport::MissingTestDB(kind))
