#include "tavro/pkg/tavrodb/tavrodb.h"
#include "lib/testsupport/livedb/livedb.h"
#include "lib/testsupport/testdb.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tavro::tavrodb {
namespace {

namespace errors = lib::log::errors;
using namespace std::chrono_literals;

// A whole second: DATETIME(6) keeps microseconds, the tests compare whole instants.
Timestamp At(std::chrono::sys_seconds t) { return Timestamp::FromSysTime(t); }

// The tables of tavrodb.sql, made afresh on the throw-away server for every test.
class Live : public testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);
        const lib::testsupport::TestDBServer server = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
        ASSERT_TRUE(lib::testsupport::livedb::FreshTables(server, "tavrodb.sql",
                                                          "sessions, cache, emailJobs, emailJobMessages"));
        auto db = NewDB(server.Address(), server.user, server.password, server.db);
        ASSERT_TRUE(db) << db.error().Text();
        db_ = *db;
    }
    void TearDown() override {
        if (db_) (void)db_->Close();
    }
    std::int64_t saveCount(const std::string& id) {
        auto r = db_->Handle().QueryRow("SELECT SaveCount FROM sessions WHERE SessID=?", {id});
        return r ? std::get<std::int64_t>(r->front()) : -1;
    }
    std::shared_ptr<DB> db_;
};

TEST_F(Live, SessionRows) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    Session s{"abc",          "1234",         5,     "192.0.2.7", "tok", Token{"A", "Bearer", "R", At(now + 1h)},
              At(now - 1min), At(now - 1min), {"17"}};
    ASSERT_TRUE(db_->SessionAdd(s));
    auto got = db_->SessionGet("abc");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->User, "1234");
    EXPECT_EQ(got->SubUser, 5);
    EXPECT_EQ(got->IP, "192.0.2.7");
    EXPECT_EQ(got->SessToken, "tok");
    ASSERT_TRUE(got->AuthToken);
    EXPECT_EQ(got->AuthToken->RefreshToken, "R");
    EXPECT_EQ(got->AuthToken->Expiry.ToSysTime(), (now + 1h));
    EXPECT_EQ(got->LastUse.ToSysTime(), now - 1min);
    EXPECT_TRUE(got->LimitedToEventIDs.empty()) << "never stored";

    // Insert or replace; update writes every column.
    s.IP = "192.0.2.8";
    ASSERT_TRUE(db_->SessionAdd(s));
    s.AuthToken.reset();
    s.SessToken = "";
    ASSERT_TRUE(db_->SessionUpdate(s));
    got = db_->SessionGet("abc");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->IP, "192.0.2.8");
    EXPECT_FALSE(got->AuthToken);
    EXPECT_EQ(got->SessToken, "");

    // The last-use write counts a row as matched even when the time is unchanged.
    for (int i = 0; i < 2; ++i) {
        auto vanished = db_->SessionSetLastUse("abc", At(now));
        ASSERT_TRUE(vanished) << vanished.error().Text();
        EXPECT_FALSE(*vanished);
    }
    EXPECT_EQ(saveCount("abc"), 2);
    auto gone = db_->SessionSetLastUse("nope", At(now));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);

    // An unreadable token reads as none.
    ASSERT_TRUE(db_->Handle().Exec("UPDATE sessions SET AuthToken='{broken' WHERE SessID='abc'"));
    got = db_->SessionGet("abc");
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->AuthToken);

    const auto missing = db_->SessionGet("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "session not found");
    EXPECT_EQ(errors::No(missing.error()), 400);

    // Rows idle more than the age go.
    Session old;
    old.SessID = "old";
    old.LastUse = At(now - 2h);
    ASSERT_TRUE(db_->SessionAdd(old));
    ASSERT_TRUE(db_->SessionRemoveExpired(1h));
    EXPECT_FALSE(db_->SessionGet("old"));
    EXPECT_TRUE(db_->SessionGet("abc"));
    ASSERT_TRUE(db_->SessionDestroy("abc"));
    EXPECT_FALSE(db_->SessionGet("abc"));
}

TEST_F(Live, CacheKeepsBytesAndReplacesByEventAndKey) {
    const std::string bytes("\x89PNG\0\xff\xfe", 7);
    ASSERT_TRUE(db_->CacheSave(
        {.EventID = "17", .CacheKey = "logo_10x10", .ModJobID = 3, .ResponseStatus = 200, .Data = bytes}));
    ASSERT_TRUE(
        db_->CacheSave({.EventID = "18", .CacheKey = "logo_10x10", .ModJobID = 1, .ResponseStatus = 200, .Data = "x"}));
    auto item = db_->CacheGet("17", "logo_10x10");
    ASSERT_TRUE(item) << item.error().Text();
    EXPECT_EQ(item->Data, bytes);
    EXPECT_EQ(item->ModJobID, 3);
    auto saved =
        db_->CacheSave({.EventID = "17", .CacheKey = "logo_10x10", .ModJobID = 4, .ResponseStatus = 422, .Data = ""});
    ASSERT_TRUE(saved) << saved.error().Text();
    item = db_->CacheGet("17", "logo_10x10");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->ModJobID, 4);
    EXPECT_EQ(item->ResponseStatus, 422);
    EXPECT_EQ(item->Data, "");
    EXPECT_EQ(db_->CacheGet("18", "logo_10x10")->Data, "x");
    const auto missing = db_->CacheGet("17", "other");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "item not found");
    EXPECT_EQ(errors::No(missing.error()), 400);
}

TEST_F(Live, EmailJobsAndMessages) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    Token charge;
    charge.AccessToken = "C";
    EmailJob job;
    job.ID = "0b7c5f7e-3f5e-4a53-9a55-4a4d8f1d2c11";
    job.EventID = "17";
    job.Created = At(now - 11 * 24h);
    job.ChargeToken = TokenJSON(charge);
    job.Status = "sending messages";
    job.TotalCount = 3;
    job.Running = true;
    job.EmailTemplateName = "Welcome";
    job.Lang = "de";
    job.Instance = "a";
    ASSERT_TRUE(db_->EmailJobSet(job));
    EmailJob other = job;
    other.ID = "1b7c5f7e-3f5e-4a53-9a55-4a4d8f1d2c11";
    other.Created = At(now);
    other.Instance = "b";
    ASSERT_TRUE(db_->EmailJobSet(other));

    auto byID = db_->EmailJobsGetByID(job.ID);
    ASSERT_TRUE(byID) << byID.error().Text();
    EXPECT_TRUE(byID->second);
    EXPECT_EQ(byID->first.EmailTemplateName, "Welcome");
    EXPECT_TRUE(byID->first.Finished.IsZero());
    EXPECT_EQ(TokenFromJSON(byID->first.ChargeToken)->AccessToken, "C");
    auto none = db_->EmailJobsGetByID("nope");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->second);

    job.ProcessedCount = 3;
    job.Running = false;
    job.Status = "must not be written";
    ASSERT_TRUE(db_->EmailJobPartialUpdate(job, {"ProcessedCount", "Running"}));
    byID = db_->EmailJobsGetByID(job.ID);
    EXPECT_EQ(byID->first.ProcessedCount, 3);
    EXPECT_FALSE(byID->first.Running);
    EXPECT_EQ(byID->first.Status, "sending messages");

    // The conditions the e-mail jobs pass.
    auto running = db_->EmailJobsGetWithFilter("Running=1 AND Instance=?", {std::string("b")}, "", 0);
    ASSERT_TRUE(running) << running.error().Text();
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().ID, other.ID);
    auto old = db_->EmailJobsGetWithFilter("Running=0 AND Instance=? AND Created<DATE_SUB(NOW(), INTERVAL 10 DAY)",
                                           {std::string("a")}, "", 100);
    ASSERT_TRUE(old) << old.error().Text();
    EXPECT_EQ(old->size(), 1u);
    auto byEvent = db_->EmailJobsGetWithFilter("EventID=?", {std::string("17")}, "Created DESC", 0);
    ASSERT_TRUE(byEvent);
    ASSERT_EQ(byEvent->size(), 2u);
    EXPECT_EQ(byEvent->front().ID, other.ID);
    EXPECT_EQ(db_->EmailJobsGetWithFilter("", {}, "", 1)->size(), 1u) << "limit";

    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        EmailJobMessage m;
        m.EmailJobID = job.ID;
        m.MsgIndex = i;
        m.Bib = 10 + i;
        m.PID = 100 + i;
        m.Message = R"({"Type":0})";
        auto id = db_->EmailJobMessagesAdd(m);
        ASSERT_TRUE(id) << id.error().Text();
        ids.push_back(*id);
    }
    EXPECT_LT(ids[0], ids[1]);
    ASSERT_TRUE(db_->EmailJobMessagesUpdateResponse(job.ID, 1, "OK: 1"));
    auto results = db_->EmailJobMessagesGetWithFilter("EmailJobID=? AND MsgIndex>=? AND (Sent>0 OR Response<>'')",
                                                      {job.ID, std::int64_t{0}}, "MsgIndex", 0);
    ASSERT_TRUE(results) << results.error().Text();
    ASSERT_EQ(results->size(), 1u) << "Sent is never written";
    EXPECT_EQ(results->front().Bib, 11);
    EXPECT_TRUE(results->front().Sent.IsZero());
    EmailJobMessage m = results->front();
    m.Response = "ERROR: mailbox unavailable";
    ASSERT_TRUE(db_->EmailJobMessagesUpdate(m));
    auto one = db_->EmailJobMessagesGetWithFilter("EmailJobID=? AND MsgIndex=?", {job.ID, std::int64_t{1}}, "", 0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->at(0).Response, "ERROR: mailbox unavailable");
    ASSERT_TRUE(db_->EmailJobMessagesDelete(ids[0]));
    EXPECT_EQ(db_->EmailJobMessagesGetWithFilter("EmailJobID=?", {job.ID}, "", 0)->size(), 2u);
    ASSERT_TRUE(db_->EmailJobMessagesDeleteByJobID(job.ID));
    EXPECT_TRUE(db_->EmailJobMessagesGetWithFilter("EmailJobID=?", {job.ID}, "", 0)->empty());
    ASSERT_TRUE(db_->EmailJobDelete(job.ID));
    EXPECT_FALSE(db_->EmailJobsGetByID(job.ID)->second);
}

}  // namespace
}  // namespace tavro::tavrodb
