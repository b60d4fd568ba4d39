#include "qelserver/pkg/events/memdb/memdb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "eventmodel/contest.h"
#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/rankings/rankings.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"

namespace qelserver::events::memdb {
namespace {

namespace fs = std::filesystem;
using database::sqlite::SQLite;
using namespace std::chrono_literals;

// Short waits, so that refusals come quickly.
OpenOptions quick() {
    OpenOptions o;
    o.inUsePoll = 20ms;
    o.inUseWait = 300ms;
    o.lockedAttempts = 3;
    o.lockedPause = 20ms;
    o.busyTimeout = 20ms;
    return o;
}

class MemDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("memdb-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "event.qel").string();
        ASSERT_TRUE(SQLite(path_).Create());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Rows written through a plain store, as another program would leave them.
    void withStore(const std::function<void(SQLite&)>& fn) {
        SQLite store(path_);
        ASSERT_TRUE(store.Open());
        fn(store);
        ASSERT_TRUE(store.Close());
    }
    void sql(const char* text) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, text, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(raw);
    }
    // True when a new store can open the file: nothing of an earlier open still holds it.
    bool fileIsFree() {
        SQLite store(path_);
        bool ok = bool(store.Open());
        (void)store.Close();
        return ok;
    }

    // True when no store holds the lock file.
    bool lockIsFree() {
        int fd = ::open((dir_ / "event.ldb").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) return false;
        bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return ok;
    }

    fs::path dir_;
    std::string path_;
    gen::LogAugmentor aug_;
};

TEST_F(MemDBTest, MissingAndReadOnlyFiles) {
    MemDB missing;
    const std::string nowhere = (dir_ / "none.qel").string();
    auto r = missing.Open(nowhere, {}, aug_, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "File \"" + nowhere + "\" does not exist.");
    EXPECT_FALSE(fs::exists(dir_ / "none.ldb")) << "a missing file leaves no lock file";

    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    MemDB readOnly;
    r = readOnly.Open(path_, {}, aug_, quick());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "File \"" + path_ + "\" is read only.");

    ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
    MemDB ownerOnly;
    r = ownerOnly.Open(path_, {}, aug_, quick());
    if (::geteuid() == 0) {
        EXPECT_TRUE(r) << "root may write a file of mode 0400: " << r.error().Text();
    } else {
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().Text().find("is read only."), std::string::npos) << r.error().Text();
    }
}

TEST_F(MemDBTest, StaleLockFileIsNoObstacle) {
    {
        std::FILE* f = std::fopen((dir_ / "event.ldb").c_str(), "w");
        ASSERT_TRUE(f);
        std::fclose(f);
    }
    MemDB m;
    auto r = m.Open(path_, {}, aug_, quick());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(m.Close(false));
}

// A child process that holds the lock file as an open store does, until it is told to go.
struct LockHolder {
    pid_t pid = -1;
    explicit LockHolder(const std::string& lockPath, std::chrono::milliseconds holdFor) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char c = 1;
            (void)::write(ready[1], &c, 1);
            ::usleep(static_cast<useconds_t>(holdFor.count() * 1000));
            ::_exit(0);
        }
        char c = 0;
        (void)::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST_F(MemDBTest, WaitsForAnotherProcessHoldingTheFile) {
    {
        LockHolder holder((dir_ / "event.ldb").string(), 10s);
        MemDB m;
        const auto start = std::chrono::steady_clock::now();
        auto r = m.Open(path_, {}, aug_, quick());
        ASSERT_FALSE(r);
        EXPECT_GE(std::chrono::steady_clock::now() - start, quick().inUseWait);
        EXPECT_EQ(r.error().Text().rfind("file seems to be opened on other server: ", 0), 0u) << r.error().Text();
        EXPECT_TRUE(fs::exists(dir_ / "event.ldb")) << "another store's lock file is never removed";
    }
    LockHolder brief((dir_ / "event.ldb").string(), 100ms);
    MemDB m;
    auto r = m.Open(path_, {}, aug_, quick());
    EXPECT_TRUE(r) << "the open waits until the other store lets go: " << r.error().Text();
}

TEST_F(MemDBTest, FileLockedBySQLiteIsTriedAgain) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    MemDB m;
    auto r = m.Open(path_, {}, aug_, quick());
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("database is locked"), std::string::npos) << r.error().Text();
    EXPECT_TRUE(fileIsFree()) << "each failed attempt closed its store";
}

TEST_F(MemDBTest, FailingSettingsOrParticipantsCloseTheStore) {
    for (const char* broken : {"DROP TABLE settings; CREATE VIEW settings AS SELECT 1/0 AS x",
                               "DROP TABLE participants; CREATE VIEW participants AS SELECT 1/0 AS x"}) {
        fs::remove(path_);
        ASSERT_TRUE(SQLite(path_).Create());
        sql(broken);
        MemDB m;
        auto r = m.Open(path_, {}, aug_, quick());
        ASSERT_FALSE(r) << broken;
        EXPECT_TRUE(lockIsFree()) << broken << ": " << r.error().Text();
    }
}

TEST_F(MemDBTest, OpensAFileWithDataAndReadsOnlyWhatItNeeds) {
    withStore([](SQLite& s) {
        eventmodel::Participant p;
        p.Bib = 7;
        p.Lastname = "Meyer";
        ASSERT_TRUE(s.ParticipantCreateOrUpdate(p));
        eventmodel::Contest c;
        c.Name = "10 km";
        ASSERT_TRUE(s.ContestCreateOrUpdate(0, c));
        eventmodel::Ranking rk;
        rk.Name = "Overall";
        ASSERT_TRUE(s.RankingCreateOrUpdate(rk));
        ASSERT_TRUE(s.TeamScoreCreateOrUpdate(eventmodel::TeamScore{}));
    });
    MemDB m;
    auto r = m.Open(path_, {}, aug_, quick());
    ASSERT_TRUE(r) << r.error().Text();
    auto [pid, found] = m.Participants().PIDByBib(7);
    ASSERT_TRUE(found);
    EXPECT_EQ(*m.BibByPID(pid), 7);
    EXPECT_EQ(*m.IDByPID(pid), 1);
    EXPECT_FALSE(m.BibByPID(pid + 100));
    EXPECT_FALSE(m.Contests().IsLoaded()) << "tables load on first use";
    EXPECT_EQ(m.Contests().Get()->size(), 1u);
    EXPECT_EQ(m.Rankings().Get()->size(), 1u);
    EXPECT_EQ(m.TeamScores().Get()->size(), 1u);
    EXPECT_TRUE(m.Close(true));
    EXPECT_TRUE(fileIsFree());
}

}  // namespace
}  // namespace qelserver::events::memdb
