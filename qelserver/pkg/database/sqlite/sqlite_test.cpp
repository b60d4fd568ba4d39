// The store: opening and its lock file, nested transactions with savepoints, begin/commit/deadline
// failures, statements and insertOrUpdate.
#include "qelserver/pkg/database/sqlite/sqlite.h"

#include "eventmodel/participant.h"
#include "eventmodel/timing.h"
#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qelserver::database::sqlite {
namespace {

namespace errors = lib::log::errors;
using namespace std::chrono_literals;

bool contains(const Error& e, std::string_view part) { return e.Text().find(part) != std::string::npos; }

// A second connection to the same file, as another program would have it.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawConnection() { sqlite3_close(db_); }
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    std::int64_t count(const std::string& table) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &st, nullptr);
        std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
        sqlite3_finalize(st);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
        path_ = (dir_ / "event.qel").string();
        ASSERT_TRUE(SQLite(path_).Create());
    }
    void TearDown() override { store_.reset(); }
    SQLite& open() {
        store_.emplace(path_, [this](const Error& e) { callbackErrors_.push_back(e.Text()); });
        store_->timings.busyTimeout = 50ms;
        store_->timings.beginRetryPause = 10ms;
        auto r = store_->Open();
        EXPECT_TRUE(r) << (r ? "" : r.error().Text());
        return *store_;
    }
    std::int64_t rows(const char* table) { return RawConnection(path_).count(table); }
    std::string lockPath() const { return (dir_ / "event.ldb").string(); }

    lib::testsupport::TempDir tmp_{"store"};
    std::filesystem::path dir_ = tmp_.Path();
    std::string path_;
    std::optional<SQLite> store_;
    std::vector<std::string> callbackErrors_;
};

TEST_F(StoreTest, OpenAndCloseKeepTheLockFileRules) {
    SQLite missing((dir_ / "missing.qel").string());
    auto r = missing.Open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().Text().starts_with("file [" + (dir_ / "missing.qel").string() + "] not found, create before open: "))
        << r.error().Text();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing.ldb"));

    SQLite& store = open();
    EXPECT_TRUE(std::filesystem::exists(lockPath()));
    EXPECT_EQ(std::filesystem::file_size(lockPath()), 0u);
    auto twice = store.Open();
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().Text(), "database already open, close before");
    EXPECT_TRUE(store.Close());
    EXPECT_FALSE(std::filesystem::exists(lockPath()));
    EXPECT_TRUE(store.Close());  // closed stays closed
}

TEST_F(StoreTest, RefusesAnEventFileNamedLikeALockFile) {
    for (const char* name : {"event.ldb", "EVENT.LDB", "ldb"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir_ / name).string();
        std::filesystem::copy_file(path_, path);
        const auto size = std::filesystem::file_size(path);
        SQLite store(path);
        auto r = store.Open();
        ASSERT_FALSE(r);
        EXPECT_TRUE(contains(r.error(), "lock file")) << r.error().Text();
        EXPECT_EQ(std::filesystem::file_size(path), size);  // not truncated
        (void)store.Close();
        EXPECT_TRUE(std::filesystem::exists(path));
        std::filesystem::remove(path);
        EXPECT_FALSE(SQLite(path).Create());
    }
    EXPECT_EQ(*LockFilePath("/data/a.qel"), "/data/a.ldb");
}

// The child process opens the store and holds it until told to close; meanwhile nobody else may open.
TEST_F(StoreTest, LockFileHeldByAnotherProcessRefusesOpen) {
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SQLite store(path_);
        const char ok = store.Open() ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);
        (void)store.Close();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    SQLite second(path_);
    auto r = second.Open();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("could not create ldb file: ")) << r.error().Text();
    EXPECT_TRUE(errors::Is(r.error(), ErrFileInUse()));
    (void)second.Close();
    EXPECT_TRUE(std::filesystem::exists(lockPath()));  // the holder's lock file stays

    (void)!::write(done[1], "x", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(lockPath()));

    // A lock file that nobody holds is stale and simply taken over.
    {
        std::FILE* f = std::fopen(lockPath().c_str(), "w");
        std::fputs("stale", f);
        std::fclose(f);
    }
    SQLite third(path_);
    EXPECT_TRUE(third.Open());
    EXPECT_EQ(std::filesystem::file_size(lockPath()), 0u);
    EXPECT_TRUE(third.Close());
}

TEST_F(StoreTest, RefusesAFileThisProcessCannotWrite) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(path_, std::filesystem::perms::owner_read);
        SQLite store(path_);
        auto r = store.Open();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "File \"" + path_ + "\" is read only.");
        return;
    }
    // As root every file is writable; an ordinary user of the owner's 0644 file is not.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        SQLite store(path_);
        auto r = store.Open();
        const bool refused = !r && r.error().Text() == "File \"" + path_ + "\" is read only.";
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The snapshot is the event file's content, page for page, whatever order its pages are written
// in: rows of many sizes, some deleted so that free pages lie between them, blobs past a MiB.
TEST_F(StoreTest, SnapshotHoldsEveryRowOfTheFile) {
    SQLite& store = open();
    ASSERT_TRUE(store.Exec("CREATE TABLE pad(i INTEGER PRIMARY KEY, b BLOB)"));
    ASSERT_TRUE(
        store.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                   "INSERT INTO pad SELECT i, randomblob(i * i * 7919 % 1200000) FROM n"));
    ASSERT_TRUE(store.Exec("DELETE FROM pad WHERE i % 7 = 3"));
    const std::string copy = (dir_ / "snapshot.qel").string();
    auto made = store.Snapshot(copy);
    ASSERT_TRUE(made) << made.error().Text();
    RawConnection check(copy);
    ASSERT_TRUE(check.exec(("ATTACH '" + path_ + "' AS original").c_str()));
    EXPECT_EQ(check.count("pad"), 40 - 6);
    EXPECT_EQ(check.count("(SELECT i, b FROM pad EXCEPT SELECT i, b FROM original.pad)"), 0);
    EXPECT_EQ(check.count("pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
}

// With no commit meanwhile the snapshot is the file as it lies; in every journal mode, and while other
// tasks commit between its pieces, it is one committed state of the file: the writer's rows come in
// pairs, in transactions and alone, and the copy holds every row it says it holds.
TEST_F(StoreTest, SnapshotIsOneCommittedStateWhileOthersCommit) {
    struct Case {
        const char* journal;
        bool writer;
        bool sameBytes;
    };
    const Case cases[] = {{"DELETE", false, true}, {"DELETE", true, false}, {"WAL", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.journal) + (c.writer ? " with commits" : ""));
        std::filesystem::remove(path_);
        ASSERT_TRUE(SQLite(path_).Create());
        SQLite& store = open();
        ASSERT_TRUE(store.Exec(std::string("PRAGMA journal_mode = ") + c.journal));
        ASSERT_TRUE(store.Exec("CREATE TABLE pad(i INTEGER PRIMARY KEY, b BLOB)"));
        ASSERT_TRUE(store.Exec("CREATE TABLE pairs(i INTEGER PRIMARY KEY, half INTEGER)"));
        ASSERT_TRUE(
            store.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24) "
                       "INSERT INTO pad SELECT i, randomblob(500000) FROM n"));
        std::atomic<bool> stop{false};
        std::atomic<int> pairs{0};
        std::thread writer;
        if (c.writer) {
            writer = std::thread([&] {
                for (int i = 0; !stop; ++i) {
                    auto pair = store.InLevel([&]() -> Result<void> {
                        for (int half = 0; half < 2; ++half) {
                            auto r = store.Exec("INSERT INTO pairs (half) VALUES (?)", {std::int64_t{half}});
                            if (!r) return std::unexpected(r.error());
                        }
                        return {};
                    });
                    if (pair) ++pairs;
                    // Also a pad row rewritten outside a transaction: pages the copy has already passed.
                    (void)store.Exec("UPDATE pad SET b = randomblob(500000) WHERE i = ?", {std::int64_t{i % 24 + 1}});
                }
            });
            auto started = lib::testsupport::WaitUntil([&] { return pairs >= 3; }, "the writer's first commits");
            if (!started) {
                stop = true;
                writer.join();
                FAIL() << started.message();
            }
        }
        const std::string copy = (dir_ / "snapshot.qel").string();
        std::filesystem::remove(copy);
        auto made = store.Snapshot(copy);
        stop = true;
        if (writer.joinable()) writer.join();
        ASSERT_TRUE(made) << made.error().Text();
        if (c.sameBytes) {
            std::ifstream a(path_, std::ios::binary), b(copy, std::ios::binary);
            const std::string original{std::istreambuf_iterator<char>(a), {}};
            const std::string copied{std::istreambuf_iterator<char>(b), {}};
            EXPECT_TRUE(original == copied) << "a copy of " << copied.size() << " bytes of " << original.size();
        }
        RawConnection check(copy);
        EXPECT_EQ(check.count("pragma_integrity_check WHERE integrity_check <> 'ok'"), 0);
        EXPECT_EQ(check.count("pad WHERE length(b) = 500000"), 24);
        const std::int64_t rowsOfPairs = check.count("pairs");
        EXPECT_EQ(rowsOfPairs % 2, 0) << rowsOfPairs;
        EXPECT_EQ(check.count("pairs WHERE half = 0"), rowsOfPairs / 2);
        store_.reset();
    }
}

// A target that cannot be written is an error naming it, and nothing is left at it.
TEST_F(StoreTest, SnapshotToAnUnwritableTargetFails) {
    SQLite& store = open();
    const std::string copy = (dir_ / "missing" / "snapshot.qel").string();
    auto made = store.Snapshot(copy);
    ASSERT_FALSE(made);
    EXPECT_TRUE(contains(made.error(), copy)) << made.error().Text();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(StoreTest, OnlyTheOutermostCommitWrites) {
    SQLite& store = open();
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID, Name) VALUES (?, ?)", {std::int64_t{1}, "10 km"}));
    ASSERT_TRUE(store.CommitTransaction());
    EXPECT_EQ(rows("contests"), 0);  // another connection sees nothing yet
    ASSERT_TRUE(store.CommitTransaction());
    EXPECT_EQ(rows("contests"), 1);
    auto extra = store.CommitTransaction();
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().Text(), "no transaction level open");
}

TEST_F(StoreTest, FailedOperationRollsBackToItsSavepoint) {
    SQLite& store = open();
    auto insert = [&](std::int64_t id) { return store.Exec("INSERT INTO contests (ID) VALUES (?)", {id}); };
    auto job = store.InLevel([&]() -> Result<void> {
        // First operation succeeds.
        auto first = store.InLevel([&]() -> Result<ExecResult> { return insert(1); });
        EXPECT_TRUE(first);
        // Second operation writes a row, then fails: its row must go, the first must stay.
        auto second = store.InLevel([&]() -> Result<ExecResult> {
            if (auto r = insert(2); !r) return r;
            return insert(1);  // duplicate ID
        });
        EXPECT_FALSE(second);
        EXPECT_TRUE(contains(second.error(), "UNIQUE constraint failed"));
        return {};
    });
    ASSERT_TRUE(job);
    auto ids = store.Query("SELECT ID FROM contests ORDER BY ID");
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->rows.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(ids->rows[0][0]), 1);

    // A failed outermost level undoes everything.
    auto whole = store.InLevel([&]() -> Result<ExecResult> {
        if (auto r = insert(3); !r) return r;
        return std::unexpected(errors::New("job failed"));
    });
    EXPECT_FALSE(whole);
    EXPECT_EQ(rows("contests"), 1);
    EXPECT_TRUE(callbackErrors_.empty());
}

// Passing of participant 1 with transponder TR1 at a timing point and time.
eventmodel::RawData passingAt(const char* timingPoint, std::int64_t time) {
    eventmodel::RawData rd;
    rd.TimingPoint = timingPoint;
    rd.PID = 1;
    rd.Time = Decimal::FromRaw(time);
    rd.Passing.Transponder = "TR1";
    return rd;
}

TEST_F(StoreTest, FailedSingleStatementWriteLeavesTheLevelsEarlierWritesAndNoneOfItsOwn) {
    SQLite& store = open();
    auto timingPoints = [&] {
        std::string out;
        auto r = store.QueryEach("SELECT TimingPoint, Result FROM rawdata ORDER BY ID", {},
                                 [&](const Row& row) -> Result<void> {
                                     std::string tp;
                                     std::int64_t result = 0;
                                     if (auto s = row.Scan(tp, result); !s) return s;
                                     out += tp + "/" + std::to_string(result) + " ";
                                     return {};
                                 });
        EXPECT_TRUE(r);
        return out;
    };
    auto job = store.InLevel([&]() -> Result<void> {
        // The level's earlier writes.
        for (auto [tp, time] : {std::pair{"Split", 10}, {"Split", 20}, {"Finish", 20}}) {
            auto id = store.RawDataCreate(passingAt(tp, time));
            EXPECT_TRUE(id && *id > 0);
        }
        eventmodel::Participant p;
        p.Bib = 7;
        EXPECT_TRUE(store.ParticipantCreateOrUpdate(p));

        // One statement that changes row 1, then fails on row 2 (it would repeat passing 3): SQLite undoes
        // the change of row 1, and the level goes on.
        auto moved = store.RawDataBulkUpdateTimingPoint({1, 2}, "Finish");
        EXPECT_FALSE(moved);
        EXPECT_TRUE(contains(moved.error(), "UNIQUE constraint failed")) << moved.error().Text();
        EXPECT_EQ(timingPoints(), "Split/0 Split/0 Finish/0 ");
        // A participant with a bib already given: neither the UPDATE nor the INSERT leaves anything.
        p.ID = 5;
        auto twice = store.ParticipantCreateOrUpdate(p);
        EXPECT_FALSE(twice);
        // Later writes of the level still work.
        EXPECT_TRUE(store.RawDataUpdateResult(1, 4));
        return {};
    });
    ASSERT_TRUE(job) << job.error().Text();
    EXPECT_EQ(timingPoints(), "Split/4 Split/0 Finish/0 ");
    EXPECT_EQ(rows("rawdata"), 3);
    EXPECT_EQ(rows("participants"), 1);
    EXPECT_TRUE(callbackErrors_.empty());

    // As the outermost level, a failed single statement leaves nothing either.
    EXPECT_FALSE(store.RawDataBulkUpdateTimingPoint({1, 2}, "Finish"));
    EXPECT_EQ(timingPoints(), "Split/4 Split/0 Finish/0 ");
}

TEST_F(StoreTest, StatementLevelsOpenNoSavepointAndMultiStatementLevelsDo) {
    SQLite& store = open();
    ASSERT_TRUE(store.StartTransaction());
    // A statement level that writes and is rolled back after its statement succeeded keeps the change:
    // it is for one statement that SQLite undoes by itself when it fails.
    ASSERT_TRUE(store.StartTransaction(LevelKind::Statement));
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
    ASSERT_TRUE(store.RollbackTransaction());
    // An operation level undoes everything it did.
    ASSERT_TRUE(store.StartTransaction(LevelKind::Operation));
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (2)"));
    ASSERT_TRUE(store.StartTransaction(LevelKind::Statement));  // nested in the savepoint
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (3)"));
    ASSERT_TRUE(store.CommitTransaction());
    ASSERT_TRUE(store.RollbackTransaction());
    ASSERT_TRUE(store.CommitTransaction());
    auto ids = store.Query("SELECT ID FROM contests ORDER BY ID");
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->rows.size(), 1u);
    EXPECT_EQ(std::get<std::int64_t>(ids->rows[0][0]), 1);
}

TEST_F(StoreTest, FixedStatementsBindArgsInOrder) {
    SQLite& store = open();
    ASSERT_TRUE(store.Exec("CREATE TABLE t (ID INTEGER PRIMARY KEY, Name, Num, Extra)"));
    static const FixedSQL kInsert("INSERT INTO t (ID, Name, Num, Extra) VALUES (?, ?, ?, ?)");
    static const FixedSQL kRead("SELECT Name, Num, typeof(Extra) FROM t WHERE ID = ?");
    static const FixedSQL kTwo("SELECT 1; SELECT 2");
    const std::string name = "10 km";
    ASSERT_TRUE(store.Exec(kInsert, {1, name, 2.5, eventmodel::sqlvalue::Null{}}));
    ASSERT_TRUE(store.Exec(kInsert, {2, std::string_view(), 0.0, ""}));
    auto one = store.QueryRow(kRead, {1});
    ASSERT_TRUE(one);
    EXPECT_EQ(std::get<std::string>(one->at(0)), "10 km");
    EXPECT_EQ(std::get<double>(one->at(1)), 2.5);
    EXPECT_EQ(std::get<std::string>(one->at(2)), "null");
    auto two = store.QueryRow(kRead, {2});
    ASSERT_TRUE(two);
    EXPECT_EQ(std::get<std::string>(two->at(0)), "");  // an empty view is the empty text, not NULL
    EXPECT_EQ(std::get<std::string>(two->at(2)), "text");
    // A wrong number of values binds nothing and says so; the kept statement still works afterwards.
    auto few = store.Exec(kInsert, {3, name});
    ASSERT_FALSE(few);
    EXPECT_TRUE(contains(few.error(), "2 values given for 4 placeholders")) << few.error().Text();
    EXPECT_TRUE(store.Exec(kInsert, {3, name, 1.0, name}));
    EXPECT_EQ(rows("t"), 3);
    auto many = store.Exec(kTwo);
    ASSERT_FALSE(many);
    EXPECT_TRUE(contains(many.error(), "must be one statement")) << many.error().Text();
    // Closed and opened again, the store prepares its fixed statements anew.
    ASSERT_TRUE(store.Close());
    ASSERT_TRUE(store.Open());
    auto again = store.QueryRow(kRead, {3});
    ASSERT_TRUE(again);
    EXPECT_EQ(std::get<std::string>(again->at(0)), "10 km");
}

TEST_F(StoreTest, LevelsOfOtherTasksJoinWithoutBreakingSavepoints) {
    SQLite& store = open();
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.StartTransaction());  // the writer's operation
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (7)"));
    std::jthread reader([&] {
        // A load of another task in the middle of the operation sees its row and ends its own level.
        auto n = store.InLevel([&] { return store.QueryRow("SELECT COUNT(*) FROM contests"); });
        ASSERT_TRUE(n);
        EXPECT_EQ(std::get<std::int64_t>(n->at(0)), 1);
    });
    reader.join();
    EXPECT_TRUE(store.RollbackTransaction());  // the writer's savepoint is still there
    ASSERT_TRUE(store.CommitTransaction());
    EXPECT_EQ(rows("contests"), 0);
}

TEST_F(StoreTest, TheLastLevelToEndCommits) {
    SQLite& store = open();
    ASSERT_TRUE(store.StartTransaction());
    // The reader tells whether it joined; the owner lets it go on every way out of the test.
    std::promise<bool> joined;
    std::promise<void> ownerDone;
    std::shared_future<void> ownerDoneFuture = ownerDone.get_future().share();
    std::jthread reader([&] {
        const bool ok = bool(store.StartTransaction());
        joined.set_value(ok);
        if (!ok) return;
        ownerDoneFuture.wait();
        EXPECT_TRUE(store.CommitTransaction());
    });
    struct Release {
        std::promise<void>& done;
        bool given = false;
        void Give() {
            if (!given) done.set_value();
            given = true;
        }
        ~Release() { Give(); }
    } release{ownerDone};
    auto joinedFuture = joined.get_future();
    ASSERT_TRUE(lib::testsupport::WaitFor(joinedFuture, "the reader's level"));
    ASSERT_TRUE(joinedFuture.get());
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
    ASSERT_TRUE(store.CommitTransaction());
    EXPECT_EQ(rows("contests"), 0);  // the reader's level still holds the transaction open
    release.Give();
    reader.join();
    EXPECT_EQ(rows("contests"), 1);
}

TEST_F(StoreTest, AnAwaitedLevelEndsWithTheCommitOfItsTransaction) {
    SQLite& store = open();
    // Under the caller's own outer level there is nothing to wait for; the outer level's end is ready.
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.StartTransaction());
    auto inner = store.CommitTransactionAwaitable();
    ASSERT_TRUE(inner);
    EXPECT_FALSE(inner->valid());
    auto outer = store.CommitTransactionAwaitable();
    ASSERT_TRUE(outer);
    ASSERT_TRUE(outer->valid());
    ASSERT_EQ(outer->wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(outer->get());

    // Another task's level ends while the owner keeps the transaction open: it ends with the owner's
    // commit, which fails here.
    ASSERT_TRUE(store.StartTransaction());
    std::shared_future<Error> end;
    std::thread other([&] {
        ASSERT_TRUE(store.StartTransaction());
        ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
        auto r = store.CommitTransactionAwaitable();
        ASSERT_TRUE(r);
        end = *r;
    });
    other.join();
    ASSERT_TRUE(end.valid());
    EXPECT_EQ(end.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(store.Exec("PRAGMA defer_foreign_keys = ON"));
    ASSERT_TRUE(store.Exec("INSERT INTO bibranges (ContestID) VALUES (99)"));  // no such contest
    auto committed = store.CommitTransaction();
    ASSERT_FALSE(committed);
    ASSERT_EQ(end.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(end.get().Text(), committed.error().Text());
    EXPECT_EQ(rows("contests"), 0);

    // A level that outlives the owner's rollback of its transaction ends with that rollback.
    ASSERT_TRUE(store.StartTransaction());
    std::promise<void> joined, rolledBack;
    std::shared_future<Error> late;
    std::thread joiner([&] {
        ASSERT_TRUE(store.StartTransaction());
        joined.set_value();
        rolledBack.get_future().wait();
        auto r = store.CommitTransactionAwaitable();
        ASSERT_TRUE(r);
        late = *r;
    });
    joined.get_future().wait();
    ASSERT_TRUE(store.RollbackTransaction());
    rolledBack.set_value();
    joiner.join();
    ASSERT_TRUE(late.valid());
    ASSERT_EQ(late.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(late.get().Text(), "transaction was rolled back");
}

TEST_F(StoreTest, BeginFailureIsReturnedAndReportedOutsideTheLock) {
    // The handler may use the store: it runs after the store's locks are released.
    std::atomic<bool> usedStore = false;
    store_.emplace(path_, [&](const Error& e) {
        callbackErrors_.push_back(e.Text());
        usedStore = bool(store_->QueryRow("SELECT 1"));
    });
    SQLite& store = *store_;
    store.timings.busyTimeout = 20ms;
    store.timings.beginRetryPause = 5ms;
    ASSERT_TRUE(store.Open());
    RawConnection other(path_);
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));

    auto r = store.StartTransaction();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("could not begin transaction: database is locked")) << r.error().Text();
    ASSERT_EQ(callbackErrors_.size(), 1u);
    EXPECT_TRUE(usedStore);
    // No level was opened: a level-guarded write runs nothing.
    EXPECT_FALSE(store.InLevel([&] { return store.Exec("INSERT INTO contests (ID) VALUES (9)"); }));
    EXPECT_FALSE(store.CommitTransaction());

    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_TRUE(store.InLevel([&] { return store.Exec("INSERT INTO contests (ID) VALUES (1)"); }));
    EXPECT_EQ(rows("contests"), 1);
}

TEST_F(StoreTest, CommitFailureRollsBackReportsAndLeavesTheStoreUsable) {
    SQLite& store = open();
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.Exec("PRAGMA defer_foreign_keys = ON"));
    ASSERT_TRUE(store.Exec("INSERT INTO bibranges (ContestID) VALUES (99)"));  // no such contest
    auto r = store.CommitTransaction();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("could not commit transaction: FOREIGN KEY constraint failed"))
        << r.error().Text();
    ASSERT_EQ(callbackErrors_.size(), 1u);
    EXPECT_EQ(callbackErrors_[0], r.error().Text());
    EXPECT_EQ(rows("bibranges"), 0);

    EXPECT_TRUE(store.InLevel([&] { return store.Exec("INSERT INTO contests (ID) VALUES (1)"); }));
    EXPECT_EQ(rows("contests"), 1);
}

TEST_F(StoreTest, TransactionPastItsDeadlineFails) {
    SQLite& store = open();
    store.timings.transactionDeadline = 200ms;
    ASSERT_TRUE(store.StartTransaction());
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(store.Exec("INSERT INTO contests (ID) VALUES (2)"));
    auto r = store.CommitTransaction();
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), "rolled back")) << r.error().Text();
    EXPECT_EQ(callbackErrors_.size(), 1u);
    EXPECT_EQ(rows("contests"), 0);

    store.timings.transactionDeadline = 10s;
    EXPECT_TRUE(store.InLevel([&] { return store.Exec("INSERT INTO contests (ID) VALUES (3)"); }));
    EXPECT_EQ(rows("contests"), 1);
}

TEST_F(StoreTest, LoadStoppedByAnErrorFails) {
    SQLite& store = open();
    for (std::int64_t i = 1; i <= 10; ++i) ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (?)", {i}));
    // Row 6 raises an integer overflow while stepping: rows 1 to 5 were read already.
    const char* sql =
        "SELECT CASE WHEN ID < 6 THEN ID ELSE abs(-9223372036854775807 - 1) END FROM contests ORDER BY ID";
    auto all = store.Query(sql);
    ASSERT_FALSE(all);
    EXPECT_TRUE(contains(all.error(), "integer overflow")) << all.error().Text();

    int seen = 0;
    auto each = store.QueryEach(sql, {}, [&](const Row&) -> Result<void> { return ++seen, Result<void>{}; });
    EXPECT_FALSE(each);
    EXPECT_EQ(seen, 5);

    auto none = store.QueryRow("SELECT ID FROM contests WHERE ID = 99");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "sql: no rows in result set");
}

TEST_F(StoreTest, StatementsBindInOrderAndRunEveryPart) {
    SQLite& store = open();
    auto r = store.Exec("INSERT INTO contests (ID, Name) VALUES (?, ?); INSERT INTO contests (ID, Name) VALUES (?, ?)",
                        {std::int64_t{1}, "a", std::int64_t{2}, "b'); DROP TABLE contests; --"});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(rows("contests"), 2);
    auto name = store.QueryRow("SELECT Name FROM contests WHERE ID = ?", {std::int64_t{2}});
    EXPECT_EQ(std::get<std::string>(name->at(0)), "b'); DROP TABLE contests; --");

    // The first failing part ends the call.
    auto bad = store.Exec(
        "INSERT INTO contests (ID) VALUES (3); INSERT INTO contests (ID) VALUES (1); "
        "INSERT INTO contests (ID) VALUES (4)");
    EXPECT_FALSE(bad);
    EXPECT_EQ(rows("contests"), 3);

    auto few = store.Exec("SELECT ?, ?", {std::int64_t{1}});
    EXPECT_FALSE(few);
    auto many = store.Exec("SELECT ?", {std::int64_t{1}, std::int64_t{2}});
    EXPECT_FALSE(many);
}

TEST_F(StoreTest, LongListsRunInChunksInsideOneLevel) {
    SQLite& store = open();
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(store.InLevel([&]() -> Result<void> {
        for (std::int64_t i = 1; i <= 40'000; ++i) {
            ids.push_back(i);
            if (auto r = store.Exec("INSERT INTO participants (ID, Bib) VALUES (?, ?)", {i, i}); !r)
                return std::unexpected(r.error());
        }
        return {};
    }));

    // One statement with more values than SQLite takes fails ...
    auto whole = Builder::Delete("participants").WhereIn("ID", std::span<const std::int64_t>(ids)).Build();
    ASSERT_TRUE(whole);
    EXPECT_FALSE(store.Exec(*whole));

    // ... so lists are split; a failing chunk undoes the chunks before it.
    int chunks = 0;
    auto failing =
        store.InChunks(std::span<const std::int64_t>(ids), [&](std::span<const std::int64_t> part) -> Result<void> {
            if (++chunks == 3) return std::unexpected(errors::New("disk gone"));
            auto st = Builder::Delete("participants").WhereIn("ID", part).Build();
            if (auto r = store.Exec(*st); !r) return std::unexpected(r.error());
            return {};
        });
    EXPECT_FALSE(failing);
    EXPECT_EQ(rows("participants"), 40'000);

    auto ok =
        store.InChunks(std::span<const std::int64_t>(ids), [&](std::span<const std::int64_t> part) -> Result<void> {
            auto st = Builder::Delete("participants").WhereIn("ID", part).Build();
            if (auto r = store.Exec(*st); !r) return std::unexpected(r.error());
            return {};
        });
    EXPECT_TRUE(ok);
    EXPECT_EQ(rows("participants"), 0);
}

TEST_F(StoreTest, InsertOrUpdate) {
    SQLite& store = open();
    static constexpr std::string_view kColumns[] = {"Name", "Filter"};
    auto upsert = [&](std::int64_t id, const char* name) {
        const Value values[] = {std::string(name), std::string("x")};
        return store.InLevel([&] { return store.insertOrUpdate("exporters", "ID", id, kColumns, values); });
    };
    EXPECT_EQ(upsert(7, "first"), 7);
    EXPECT_EQ(upsert(7, "second"), 7);
    EXPECT_EQ(upsert(-3, "negative"), -3);
    auto fresh = upsert(0, "new");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, 8);
    auto rows = store.Query("SELECT ID, Name FROM exporters ORDER BY ID");
    ASSERT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(std::get<std::string>(rows->rows[1][1]), "second");

    const Value values[] = {std::string("a"), std::string("b")};
    static constexpr std::string_view kBad[] = {"Name", "Filter = 1; --"};
    auto bad = store.insertOrUpdate("exporters", "ID", 1, kBad, values);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Text().starts_with("query build failed: ")) << bad.error().Text();

    auto dup = store.Exec("INSERT INTO participants (ID, Bib) VALUES (1, 5), (2, 5)");
    ASSERT_FALSE(dup);
    static constexpr std::string_view kBib[] = {"Bib"};
    ASSERT_TRUE(store.Exec("INSERT INTO participants (ID, Bib) VALUES (1, 5)"));
    const Value bib[] = {std::int64_t{5}};
    auto clash = store.insertOrUpdate("participants", "ID", 2, kBib, bib);
    ASSERT_FALSE(clash);
    EXPECT_TRUE(clash.error().Text().starts_with("insert or ignore failed: <nil>: UNIQUE constraint failed"))
        << clash.error().Text();
}

TEST_F(StoreTest, FailedStatementsAreLoggedExceptExpectedOnes) {
    lib::testsupport::LogWriters keepWriters;
    auto sink = std::make_shared<lib::testsupport::LogCapture>();
    lib::log::SetWriter("store-test", {lib::log::Level::Info, lib::log::FormatJSON, lib::log::WithOutput(sink)});
    SQLite& store = open();
    ASSERT_TRUE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
    EXPECT_FALSE(store.Exec("INSERT INTO contests (ID) VALUES (1)"));
    EXPECT_EQ(sink->Take(), "");  // a unique key met in ordinary work
    EXPECT_FALSE(store.QueryRow("SELECT nothing FROM contests"));
    EXPECT_EQ(sink->Take(), "");
    EXPECT_FALSE(store.Exec("INSERT INTO nothing VALUES (1)"));
    EXPECT_NE(sink->Take().find("\"msg\":\"SQLite Exec error\""), std::string::npos);
    EXPECT_FALSE(store.Query("SELECT nothing FROM contests"));
    EXPECT_NE(sink->Take().find("\"msg\":\"SQLite Query error\""), std::string::npos);

    RawConnection other(path_);
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_FALSE(store.StartTransaction());
    const std::string begin = sink->Take();
    EXPECT_NE(begin.find("SQLite Begin error, retrying 3 times"), std::string::npos) << begin;
    EXPECT_NE(begin.find("SQLite Begin error, retry failed"), std::string::npos) << begin;
}

TEST_F(StoreTest, CompactionRule) {
    struct Case {
        std::int64_t pages, free;
        bool compact;
    };
    for (const Case& c : {Case{1000, 101, true}, Case{1000, 100, false}, Case{1500, 150, false}, Case{1500, 151, true},
                          Case{0, 0, false}}) {
        EXPECT_EQ(NeedsCompaction(c.pages, c.free), c.compact) << c.pages << " pages, " << c.free << " free";
    }
    SQLite& store = open();
    ASSERT_TRUE(store.InLevel([&]() -> Result<void> {
        for (std::int64_t i = 1; i <= 3000; ++i)
            if (auto r = store.Exec("INSERT INTO tableValues (SValue) VALUES (?)", {std::string(400, 'x')}); !r)
                return std::unexpected(r.error());
        return {};
    }));
    EXPECT_EQ(store.ShouldCompact(), false);
    ASSERT_TRUE(store.Exec("DELETE FROM tableValues"));
    EXPECT_EQ(store.ShouldCompact(), true);
    ASSERT_TRUE(store.Compact());
    EXPECT_EQ(store.ShouldCompact(), false);
}

}  // namespace
}  // namespace qelserver::database::sqlite
