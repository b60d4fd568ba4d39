#include "lib/testsupport/testdb.h"

#include <cstdlib>

namespace lib::testsupport {

namespace {

std::string env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

const char* prefixOf(TestDB kind) { return kind == TestDB::MariaDB ? "ZV_TEST_MARIADB_" : "ZV_TEST_POSTGRES_"; }

}  // namespace

std::optional<TestDBServer> FindTestDB(TestDB kind) {
    const std::string p = prefixOf(kind);
    if (env(p + "HOST").empty()) return std::nullopt;
    return TestDBServer{env(p + "HOST"), env(p + "PORT"), env(p + "USER"), env(p + "PASSWORD"), env(p + "DB")};
}

std::string MissingTestDB(TestDB kind) {
    const bool maria = kind == TestDB::MariaDB;
    return std::string("no ") + (maria ? "MariaDB" : "PostgreSQL") + " test server (" + prefixOf(kind) +
           "* not set): run scripts/" + (maria ? "mariadb" : "postgres") + "-test-server start and export its lines";
}

}  // namespace lib::testsupport
