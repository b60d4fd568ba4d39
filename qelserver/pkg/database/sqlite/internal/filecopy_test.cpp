// The copy of a file as it lies: whole and byte for byte when nothing commits between its pieces,
// given up (and its target removed) when anything does, by this connection or another, and never taken
// of a file whose disk image is not its last commit.
#include "qelserver/pkg/database/sqlite/internal/filecopy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lib/testsupport/testsupport.h"

namespace qelserver::database::sqlite::internal {
namespace {

std::string bytesOf(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

TEST(FileCopyTest, HoldsOnlyWhileTheFileStaysAsItWas) {
    lib::testsupport::TempDir dir("filecopy");
    const std::string path = (dir.Path() / "event.qel").string();
    struct Case {
        const char* name;
        const char* journal;
        // Run after the first piece, with the connection and the file's path; empty: nothing.
        std::function<void(sqlite3*, const std::string&)> between;
        int outcome;
    };
    const Case cases[] = {
        {"untouched", "DELETE", {}, SQLITE_DONE},
        {"read only", "DELETE", [](sqlite3* db, const std::string&) { exec(db, "SELECT count(*) FROM pad"); },
         SQLITE_DONE},
        {"own commit", "DELETE",
         [](sqlite3* db, const std::string&) { exec(db, "UPDATE pad SET b = zeroblob(10) WHERE i = 1"); },
         SQLITE_ABORT},
        {"other connection's commit", "TRUNCATE",
         [](sqlite3*, const std::string& p) {
             sqlite3* other = nullptr;
             sqlite3_open(p.c_str(), &other);
             exec(other, "INSERT INTO pad (b) VALUES (x'00')");
             sqlite3_close(other);
         },
         SQLITE_ABORT},
        {"WAL", "WAL", {}, SQLITE_ABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_TRUE(exec(db, std::string("PRAGMA journal_mode = ") + c.journal));
        ASSERT_TRUE(exec(db, "CREATE TABLE pad(i INTEGER PRIMARY KEY, b BLOB)"));
        ASSERT_TRUE(exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) "
                         "INSERT INTO pad SELECT i, randomblob(700000) FROM n"));
        const std::filesystem::path target = dir.Path() / "copy.qel";
        int rc = SQLITE_OK;
        {
            FileCopy copy(target.string());
            rc = copy.Next(db);
            if (rc == SQLITE_OK && c.between) c.between(db, path);
            while (rc == SQLITE_OK) rc = copy.Next(db);
            EXPECT_EQ(rc, c.outcome) << copy.Message();
            EXPECT_EQ(std::filesystem::exists(target), rc == SQLITE_DONE);
        }
        if (rc == SQLITE_DONE) {
            EXPECT_TRUE(bytesOf(target) == bytesOf(path));
            EXPECT_TRUE(std::filesystem::exists(target)) << "a finished copy stays when the copier goes";
        }
        sqlite3_close(db);
        std::filesystem::remove(target);
    }
}

// The caller's own name for the copy (made exclusively, in a folder others write to) stays taken when
// the copy is given up: emptied for the backup, never removed for anyone else to claim.
TEST(FileCopyTest, AGivenUpCopyKeepsTheCallersNameEmpty) {
    lib::testsupport::TempDir dir("filecopy");
    const std::string path = (dir.Path() / "event.qel").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, "CREATE TABLE pad(b BLOB); INSERT INTO pad VALUES (randomblob(3000000))"));
    const std::filesystem::path target = dir.Path() / "copy.qel";
    { std::ofstream made(target); }
    {
        FileCopy copy(target.string());
        ASSERT_EQ(copy.Next(db), SQLITE_OK);
        ASSERT_TRUE(exec(db, "INSERT INTO pad VALUES (x'00')"));
        EXPECT_EQ(copy.Next(db), SQLITE_ABORT);
    }
    ASSERT_TRUE(std::filesystem::exists(target));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    sqlite3_close(db);
}

TEST(FileCopyTest, AFileInMemoryIsNotCopied) {
    lib::testsupport::TempDir dir("filecopy");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    FileCopy copy((dir.Path() / "copy.qel").string());
    EXPECT_EQ(copy.Next(db), SQLITE_ABORT);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "copy.qel"));
    sqlite3_close(db);
}

TEST(FileCopyTest, AnUnwritableTargetIsAnErrorNamingIt) {
    lib::testsupport::TempDir dir("filecopy");
    const std::string path = (dir.Path() / "event.qel").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_TRUE(exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)"));
    const std::string target = (dir.Path() / "missing" / "copy.qel").string();
    FileCopy copy(target);
    EXPECT_EQ(copy.Next(db), SQLITE_CANTOPEN);
    EXPECT_NE(copy.Message().find(target), std::string::npos) << copy.Message();
    sqlite3_close(db);
}

}  // namespace
}  // namespace qelserver::database::sqlite::internal
