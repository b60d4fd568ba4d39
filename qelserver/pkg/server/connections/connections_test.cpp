#include "qelserver/pkg/server/connections/connections.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "lib/helpers/hash.h"
#include "lib/log/log.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/ports.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"

namespace qelserver::server::connections {
namespace {

using lib::qelbase::job::RequestFrame;
using testclient::Client;
namespace fs = std::filesystem;

// Collects every log record.
class CaptureSink final : public lib::log::ByteSink {
public:
    lib::log::errors::Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        text_ += data;
        return {};
    }
    std::string Text() {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    std::mutex mu_;
    std::string text_;
};

RequestFrame job(std::int64_t cat, std::int64_t sub, std::vector<std::string> params = {}, std::string_view body = {}) {
    return RequestFrame{.Category = cat, .SubCategory = sub, .Param = std::move(params), .Body = body};
}

bool isEventID(const std::string& id) {
    return id.size() == 5 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Y'; });
}

// A job server on a free port of 127.0.0.1 with a registry of its own.
class Server {
public:
    explicit Server(Options options = {}) : conns(withFreePort(std::move(options)), registry) {
        if (!conns.Listen()) throw std::runtime_error("listen failed");
        accept_ = std::jthread([this] { conns.Run(); });
    }
    ~Server() {
        conns.ShutDown();
        accept_.join();
    }
    int Port() const { return conns.Port(); }

    events::Registry registry{{.memSaverInterval = std::chrono::milliseconds(20)}};
    Connections conns;

private:
    static Options withFreePort(Options o) {
        o.port = 0;
        if (o.rndServerID == 0) o.rndServerID = 4242;
        return o;
    }
    std::jthread accept_;
};

// An event file that another program holds under an exclusive lock while this lives: a job opening
// it waits until the lock goes.
class LockedByAnother {
public:
    explicit LockedByAnother(const std::string& path) {
        held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
                sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~LockedByAnother() {
        if (held_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    LockedByAnother(const LockedByAnother&) = delete;
    LockedByAnother& operator=(const LockedByAnother&) = delete;
    bool Held() const { return held_; }

private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

class JobServerTest : public ::testing::Test {
protected:
    void SetUp() override { lib::log::SetDefaultWriter({lib::log::Level::Fatal}); }

    // A new empty event file in the test folder.
    std::string NewFile(const std::string& name) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(database::sqlite::SQLite(path).Create());
        return path;
    }
    // Waits until the server has no event registered (the last holder closed it).
    testing::AssertionResult AllClosed(Server& s) {
        return lib::testsupport::WaitUntil([&] { return s.registry.GetEventCount() == 0; }, "every event closed");
    }

    lib::testsupport::LogWriters keepWriters_;
    lib::testsupport::TempDir dir_{"jobserver"};
};

TEST_F(JobServerTest, JobsOfAConnectionWithoutEvent) {
    Server s;
    Client a(s.Port()), b(s.Port());
    struct Case {
        RequestFrame frame;
        std::int64_t code;
        std::string body;
    };
    const std::vector<Case> cases = {
        {job(2, 1), -32, ""},
        {job(1, 7), -32, ""},
        {job(1, 3), 0, "[]"},
        {job(1, 14, {"user", "pass", ""}), 0, ""},
        {job(1, 15), 0, ""},
        {job(1, 22), 2, "4242"},
        {job(1, 1), -400, R"({"error":"parameters missing"})"},
        {job(1, 8), -400, R"({"error":"parameters missing"})"},
    };
    for (const auto& c : cases) {
        auto r = a.Call(c.frame);
        EXPECT_EQ(r.Result, c.code) << c.frame.Category << "/" << c.frame.SubCategory;
        EXPECT_EQ(r.Data, c.body) << c.frame.Category << "/" << c.frame.SubCategory;
    }
    EXPECT_EQ(b.Call(job(1, 22)).Data, "4242");
}

TEST_F(JobServerTest, OpenCreateAndDispatch) {
    Server s;
    Client c(s.Port());
    const std::string path = dir_.File("new/folder/run.qel");
    auto created = c.Call(job(1, 8, {path, "0", "", "", "", "1"}));
    ASSERT_EQ(created.Result, 0) << created.Data;
    EXPECT_TRUE(isEventID(created.Data)) << created.Data;
    EXPECT_TRUE(fs::exists(path));

    struct Case {
        std::string name;
        RequestFrame frame;
        std::int64_t code;
        std::string body;
    };
    const std::string shortUpload(99, 'x');
    const std::vector<Case> cases = {
        {"reopen answers the ID", job(1, 1, {path}), 0, created.Data},
        {"1/8 on the open file", job(1, 8, {path, "1"}), -400, R"({"error":"file is open"})"},
        {"unknown category", job(5, 1), -404, R"({"error":"command unknown"})"},
        {"unknown path", job(21, 1, {"nothing/here", "1"}), -404, R"({"error":"command unknown"})"},
        {"engine job", job(1, 50), -404, R"({"error":"command unknown"})"},
        {"16/4", job(16, 4), 0, ""},
        {"16/1 without file", job(16, 1, {"2"}, shortUpload), -400, R"({"error":"no file given"})"},
    };
    for (const auto& k : cases) {
        auto r = c.Call(k.frame);
        EXPECT_EQ(r.Result, k.code) << k.name;
        EXPECT_EQ(r.Data, k.body) << k.name;
    }
    // A job counts as done just after its answer left.
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            auto conns = s.conns.GetConnections();
            return conns.size() == 1 && conns[0].JobsFormatted() == "8/8";
        },
        "eight jobs done"));
    EXPECT_EQ(s.conns.GetConnections()[0].EventID, created.Data);
}

TEST_F(JobServerTest, NewFileOverExistingFiles) {
    Server s;
    Client c(s.Port());
    const std::string path = NewFile("old.qel");
    // The flag missing counts as no overwrite.
    EXPECT_EQ(c.Call(job(1, 8, {path})).Data, R"({"error":"file existing"})");
    EXPECT_EQ(c.Call(job(1, 8, {path, "0"})).Data, R"({"error":"file existing"})");
    EXPECT_EQ(c.Call(job(1, 8, {path, "1", "", "", dir_.File("missing.qel")})).Data,
              R"({"error":"copy of file not existing"})");
    auto r = c.Call(job(1, 8, {path, "1"}));
    EXPECT_EQ(r.Result, 0) << r.Data;
    EXPECT_TRUE(isEventID(r.Data));
}

// Overwrite replaces event files only, and a copy is made of an event file only; what is refused is
// left as it was and no copy stays behind.
TEST_F(JobServerTest, NewFileTouchesNoOtherFile) {
    Server s;
    Client c(s.Port());
    const std::string notes = dir_.File("notes.txt");
    std::ofstream(notes) << "my own notes\n";
    fs::create_directories(dir_.File("sub"));
    const std::string otherDB = dir_.File("other.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(otherDB.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string notesBefore = bytes(notes), otherBefore = bytes(otherDB);
    const std::string source = NewFile("source.qel");
    struct Case {
        std::string name;
        std::vector<std::string> params;
        std::string answer;
        std::string absent;  // a path the refusal leaves without a file
    };
    const std::vector<Case> refused = {
        {"text file reached through ..",
         {dir_.File("sub/../notes.txt"), "1"},
         R"({"error":"existing file is no event file"})",
         ""},
        {"other SQLite file", {otherDB, "1"}, R"({"error":"existing file is no event file"})", ""},
        {"copy of a text file",
         {dir_.File("copy1.qel"), "0", "", "", notes},
         R"({"error":"copy source is no event file"})",
         dir_.File("copy1.qel")},
        {"copy of another SQLite file",
         {dir_.File("copy2.qel"), "0", "", "", otherDB},
         R"({"error":"copy source is no event file"})",
         dir_.File("copy2.qel")},
        {"copy over a text file", {notes, "1", "", "", source}, R"({"error":"existing file is no event file"})", ""},
    };
    for (const auto& k : refused) {
        auto r = c.Call(job(1, 8, k.params));
        EXPECT_EQ(r.Result, -400) << k.name;
        EXPECT_EQ(r.Data, k.answer) << k.name;
        if (!k.absent.empty()) {
            EXPECT_FALSE(fs::exists(k.absent)) << k.name;
        }
    }
    EXPECT_EQ(bytes(notes), notesBefore);
    EXPECT_EQ(bytes(otherDB), otherBefore);
    // A copy of an event file over an event file is made.
    const std::string target = NewFile("target.qel");
    auto copied = c.Call(job(1, 8, {target, "1", "", "", source}));
    EXPECT_EQ(copied.Result, 0) << copied.Data;
    EXPECT_TRUE(isEventID(copied.Data)) << copied.Data;
}

TEST_F(JobServerTest, EventsAreSharedAndFoundByIDOrNameInAnyCase) {
    Server s;
    const std::string path = NewFile("shared.qel");
    std::string upper = path;
    upper.replace(upper.size() - 10, 6, "SHARED");
    Client a(s.Port()), b(s.Port()), c(s.Port());
    std::string idA, idB;
    std::jthread ta([&] { idA = a.Call(job(1, 1, {path})).Data; });
    std::jthread tb([&] { idB = b.Call(job(1, 1, {path})).Data; });
    ta.join();
    tb.join();
    EXPECT_TRUE(isEventID(idA));
    EXPECT_EQ(idA, idB);
    EXPECT_EQ(c.Call(job(1, 1, {upper})).Data, idA);
    EXPECT_EQ(c.Call(job(1, 1, {dir_.File("other.qel"), "", idA})).Data, idA);
    EXPECT_EQ(s.registry.GetEventCount(), 1u);

    // A copy carrying the same event ID gets an ID of its own.
    const std::string copy = dir_.File("copy.qel");
    fs::copy_file(path, copy);
    auto copied = c.Call(job(1, 1, {copy}));
    EXPECT_TRUE(isEventID(copied.Data));
    EXPECT_NE(copied.Data, idA);

    // The file list: one event by ID, an unknown ID, all open events.
    auto one = c.Call(job(1, 3, {idA}));
    EXPECT_EQ(one.Result, 0);
    EXPECT_NE(one.Data.find("\"ID\":\"" + idA + "\""), std::string::npos) << one.Data;
    EXPECT_EQ(c.Call(job(1, 3, {"QQQQQ"})).Data, "null");
    EXPECT_EQ(c.Call(job(1, 3)).Data.front(), '[');
}

TEST_F(JobServerTest, HoldsMoveAndTheLastHolderClosesTheEvent) {
    Server s;
    const std::string x = NewFile("x.qel"), y = NewFile("y.qel");
    Client a(s.Port()), b(s.Port());
    a.Call(job(1, 1, {x}));
    a.Call(job(1, 1, {x}));  // the hold is taken once
    b.Call(job(1, 1, {y}));
    EXPECT_EQ(s.registry.GetEventCount(), 2u);
    a.Call(job(1, 1, {y}));  // x has no holder left
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.registry.GetEventCount() == 1; }, "x closed"));
    EXPECT_EQ(s.registry.GetEvent(y, "")->GetConnectionCount(), 2);
    a.Close();
    b.Close();
    EXPECT_TRUE(AllClosed(s));
}

TEST_F(JobServerTest, AnEventWhoseFileFailedToOpenStaysRegisteredWithoutFile) {
    Server s;
    Client c(s.Port());
    auto r = c.Call(job(1, 1, {dir_.File("absent.qel")}));
    EXPECT_LT(r.Result, 0);
    EXPECT_EQ(c.Call(job(2, 1)).Data, R"({"error":"job requires file to be opened"})");
    EXPECT_EQ(c.Call(job(1, 3)).Data, "null");  // registered, but no open file to list
}

TEST_F(JobServerTest, OpenAndCloseUnderLoadNeverOpensAFileTwice) {
    Server s;
    const std::string path = NewFile("busy.qel");
    std::string first;
    {
        Client c(s.Port());
        first = c.Call(job(1, 1, {path})).Data;
    }
    ASSERT_TRUE(AllClosed(s));
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> workers;
        for (int w = 0; w < 6; ++w) {
            workers.emplace_back([&] {
                for (int i = 0; i < 8; ++i) {
                    Client c(s.Port());
                    auto r = c.Call(job(1, 1, {path}));
                    if (r.Result != 0 || r.Data != first) wrong.fetch_add(1);
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(AllClosed(s));
}

std::string zlibOf(const std::string& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             uLong(bytes.size()));
    out.resize(size);
    return out;
}

TEST_F(JobServerTest, OverwriteFromAnUpload) {
    Server s;
    const std::string path = NewFile("target.qel");
    const std::string source = NewFile("source.qel");
    std::string upload;
    {
        std::ifstream in(source, std::ios::binary);
        upload.assign(std::istreambuf_iterator<char>(in), {});
    }
    Client c(s.Port());
    const std::string id = c.Call(job(1, 1, {path})).Data;
    auto ev = s.registry.GetEvent(path, "");
    const std::int64_t before = ev->File()->ModJobIDs->GetMIDGeneral();
    const std::string newFile = path + ".new";

    struct Case {
        std::string name;
        std::string encoding;
        std::string body;
        std::string answer;
        bool newFileStays;
    };
    const std::vector<Case> failing = {
        {"bad base64", "0", std::string(120, '!'), R"({"error":"base64 decode failed"})", false},
        {"bad zlib", "2", std::string(120, 'z'), R"({"error":"unzip failed"})", false},
        {"cut zlib", "2", zlibOf(upload).substr(0, 200), R"({"error":"unzip failed"})", false},
        {"old encoding", "1", lib::helpers::EncodeBase64(upload),
         R"({"error":"old zlib encoding no longer supported"})", true},
    };
    for (const auto& k : failing) {
        fs::remove(newFile);
        auto r = c.Call(job(16, 1, {k.encoding}, k.body));
        EXPECT_EQ(r.Data, k.answer) << k.name;
        EXPECT_EQ(fs::exists(newFile), k.newFileStays) << k.name;
    }
    struct stat st {};
    ASSERT_EQ(::stat(newFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A successful upload, with a quick job sent behind it (which of the two ends first is the order test's
    // to check, with a job held for certain): both answered, counters two higher, same ID.
    const std::string zipped = zlibOf(upload);
    const std::int64_t slow = c.Send(job(16, 1, {"2"}, zipped));
    const std::int64_t quick = c.Send(job(1, 22));
    std::map<std::int64_t, lib::qelbase::job::JobResult> answers;
    for (int i = 0; i < 2; ++i) {
        auto a = c.Read();
        ASSERT_TRUE(a);
        answers[a->Reply.JobID] = a->Reply;
    }
    ASSERT_TRUE(answers.count(quick) && answers.count(slow));
    EXPECT_EQ(answers[quick].Data, "4242");
    EXPECT_EQ(answers[slow].Result, 0) << answers[slow].Data;
    EXPECT_EQ(ev->File()->ModJobIDs->GetMIDGeneral(), before + 2);
    EXPECT_EQ(ev->EventID(), id);
    EXPECT_FALSE(fs::exists(newFile));
    EXPECT_FALSE(fs::exists(path + ".old"));
    EXPECT_EQ(c.Call(job(1, 1, {path})).Data, id);
}

TEST_F(JobServerTest, AJobsMessagesReachEveryConnectionAndItsOwnAheadOfItsAnswer) {
    // The adding connection gets its messages in the write of its answer; another connection's come
    // at once. Either way each gets all of them, in order, before the next job's.
    Server s;
    Client adder(s.Port()), watcher(s.Port());
    adder.ReadLimit(std::chrono::seconds(10));
    watcher.ReadLimit(std::chrono::seconds(10));
    const std::string path = dir_.File("pushed.qel");
    ASSERT_EQ(adder.Call(job(1, 8, {path, "0", "", "", "", "1"})).Result, 0);
    ASSERT_EQ(watcher.Call(job(1, 1, {path})).Result, 0);
    const RequestFrame subscribe = job(21, 1, {"trigger/create?replayFrom=0", "1"}, R"({"TriggerType":4})");
    ASSERT_GT(std::atoi(adder.Call(subscribe).Data.c_str()), 0);
    ASSERT_GT(std::atoi(watcher.Call(subscribe).Data.c_str()), 0);

    std::vector<std::int64_t> adderSaw, watcherSaw;
    for (int round = 0; round < 2; ++round) {
        std::string body = "[";
        for (int bib = 1; bib <= 3; ++bib) {
            body += (bib > 1 ? "," : "") + std::string(R"({"Bib":)") + std::to_string(bib) +
                    R"(,"TimingPoint":"Finish","Time":)" + std::to_string(100 * round + bib) + "}";
        }
        body += "]";
        const std::int64_t id = adder.Send(job(21, 1, {"times/add", "1"}, body));
        for (;;) {
            auto a = adder.Read();
            ASSERT_TRUE(a) << a.error().Text();
            if (a->IsTrigger) adderSaw.push_back(a->Trigger.Bib);
            if (!a->IsAnswer) continue;
            ASSERT_EQ(a->Reply.JobID, id);
            ASSERT_GE(a->Reply.Result, 0) << a->Reply.Data;
            break;
        }
        while (watcherSaw.size() < adderSaw.size()) {
            auto a = watcher.Read();
            ASSERT_TRUE(a) << a.error().Text();
            if (a->IsTrigger) watcherSaw.push_back(a->Trigger.Bib);
        }
    }
    const std::vector<std::int64_t> want = {1, 2, 3, 1, 2, 3};
    EXPECT_EQ(adderSaw, want);
    EXPECT_EQ(watcherSaw, want);
}

// Mirror connections run their jobs in the order sent; any other answers in the order jobs finish, so a
// job waiting on its file holds up no job sent after it.
TEST_F(JobServerTest, MirrorConnectionsRunTheirJobsInTheOrderSent) {
    Server s;
    auto taken = s.conns.GetJobInfoChannel();
    // Waits until the server took up the job of that ID (a job the window was not offered is missed).
    auto takenUp = [&](std::int64_t id) {
        while (auto j = taken->ReceiveFor(std::chrono::seconds(10))) {
            if ((*j)->ForeignID == id) return true;
        }
        return false;
    };
    for (const std::string name : {"Forwarder", "LiveBackup", "Window"}) {
        SCOPED_TRACE(name);
        const bool inOrder = name != "Window";
        Client c(s.Port());
        c.ReadLimit(std::chrono::seconds(20));
        // Only the first job names the connection; the replayed ones carry no name.
        RequestFrame open = job(1, 1, {NewFile(name + ".qel")});
        open.ConnName = name;
        ASSERT_EQ(c.Call(open).Result, 0);
        // The slow job opens a file another program locks: it is held until the lock goes, which happens
        // only once the quick job is answered (side by side) or taken up behind it (in order).
        const std::string path = NewFile(name + "-locked.qel");
        auto locked = std::make_unique<LockedByAnother>(path);
        ASSERT_TRUE(locked->Held());
        const std::int64_t slow = c.Send(job(1, 1, {path}));
        const std::int64_t quick = c.Send(job(1, 22));
        if (inOrder) {
            ASSERT_TRUE(takenUp(quick));
            locked.reset();
        }
        auto first = c.Read();
        locked.reset();
        auto second = c.Read();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->Reply.JobID, inOrder ? slow : quick);
        EXPECT_EQ(second->Reply.JobID, inOrder ? quick : slow);
        EXPECT_EQ((inOrder ? first : second)->Reply.Result, 0) << (inOrder ? first : second)->Reply.Data;
    }
}

// After an answer the job's thread reads the client's next frame itself for a moment; frames that
// come at once, two in one write, in pieces, or after that moment are all answered in order, and a
// client that leaves right after an answer ends its connection.
TEST_F(JobServerTest, ARunOfJobsIsAnsweredHoweverItsFramesArrive) {
    Server s;
    Client c(s.Port());
    c.ReadLimit(std::chrono::seconds(5));  // a frame left unread fails the read instead of hanging it
    ASSERT_EQ(c.Call(job(1, 22)).Data, "4242");
    auto wire = [](std::int64_t id) {
        std::string out;
        RequestFrame f = job(1, 22, {std::string(100, 'p')});
        f.JobID = id;
        (void)lib::qelbase::job::AppendRequestFrame(out, f);
        return out;
    };
    struct Case {
        std::string name;
        std::chrono::milliseconds pauseBefore, pauseInside;
        int frames;  // in one write
    };
    const std::vector<Case> cases = {
        {"at once", {}, {}, 1},
        {"two in one write", {}, {}, 2},
        {"in two pieces", {}, std::chrono::milliseconds(3), 1},
        {"after a pause", std::chrono::milliseconds(30), {}, 1},
        {"in pieces after a pause", std::chrono::milliseconds(30), std::chrono::milliseconds(30), 1},
    };
    std::int64_t id = 1000;
    for (int round = 0; round < 3; ++round) {
        for (const auto& k : cases) {
            std::this_thread::sleep_for(k.pauseBefore);
            std::string bytes;
            for (int i = 0; i < k.frames; ++i) bytes += wire(id + i);
            c.WriteRaw(std::string_view(bytes).substr(0, 20));
            std::this_thread::sleep_for(k.pauseInside);
            c.WriteRaw(std::string_view(bytes).substr(20));
            std::set<std::int64_t> answered;
            for (int i = 0; i < k.frames; ++i) {
                auto a = c.Read();
                ASSERT_TRUE(a) << k.name;
                EXPECT_EQ(a->Reply.Data, "4242") << k.name;
                answered.insert(a->Reply.JobID);
            }
            for (int i = 0; i < k.frames; ++i) EXPECT_TRUE(answered.count(id + i)) << k.name;
            id += k.frames;
        }
    }
    c.Close();
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 0; }, "connection ended"));
}

// A job that blocks holds up no job sent on its connection while it runs, also when that job arrives
// only after the blocked one was taken up: the open below waits while another program locks the file.
// The blocked job comes first on its connection, or right after an answer, where the thread of that
// answer takes it up while it waits for the client's next frame.
TEST_F(JobServerTest, AJobThatBlocksHoldsUpNoLaterJob) {
    Server s;
    auto taken = s.conns.GetJobInfoChannel();
    for (const bool afterAnAnswer : {false, true}) {
        SCOPED_TRACE(afterAnAnswer ? "right after an answer" : "first on its connection");
        const std::string path = NewFile(afterAnAnswer ? "locked2.qel" : "locked.qel");
        auto locked = std::make_unique<LockedByAnother>(path);
        ASSERT_TRUE(locked->Held());
        Client c(s.Port());
        c.ReadLimit(std::chrono::seconds(10));
        // A run of answers, so that a thread waits for the next frame on the socket.
        for (int i = 0; afterAnAnswer && i < 5; ++i) {
            ASSERT_EQ(c.Call(job(1, 22)).Data, "4242");
            ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        }
        const std::int64_t blocked = c.Send(job(1, 1, {path}));
        ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        for (int i = 0; i < 3; ++i) {
            const std::int64_t quick = c.Send(job(1, 22));
            auto a = c.Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->Reply.JobID, quick);
            EXPECT_EQ(a->Reply.Data, "4242");
            ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        }
        locked.reset();
        auto a = c.Read();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->Reply.JobID, blocked);
        EXPECT_EQ(a->Reply.Result, 0) << a->Reply.Data;
        EXPECT_EQ(c.Call(job(1, 22)).Data, "4242");
        ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
    }
}

TEST_F(JobServerTest, OtherComputersLogInWithTheJobKey) {
    Server s({.jobKey = "k3y-of-this-server", .admitLoopback = false});
    Client c(s.Port());
    EXPECT_EQ(c.Call(job(1, 22)).Result, -401);
    RequestFrame wrong = job(1, 14, {"", "", "x"});
    wrong.Authorization = "k3y-of-this-servex";
    EXPECT_EQ(c.Call(wrong).Result, -401);
    EXPECT_EQ(c.Call(job(1, 15)).Result, -401);
    RequestFrame login = job(1, 14, {"", "", "x"});
    login.Authorization = "k3y-of-this-server";
    EXPECT_EQ(c.Call(login).Result, 0);
    EXPECT_EQ(c.Call(job(1, 22)).Data, "4242");

    // Serving other computers without a key, or with a short one, is refused at the start.
    for (const std::string key : {"", "eleven-char"}) {
        Connections open({.port = 0, .address = "0.0.0.0", .jobKey = key}, s.registry);
        auto r = open.Listen();
        ASSERT_FALSE(r) << key;
        EXPECT_NE(r.error().Text().find("Can't listen on port"), std::string::npos);
        if (!key.empty()) {
            EXPECT_NE(r.error().Text().find("at least 12 characters"), std::string::npos) << r.error().Text();
        }
    }
}

// Another computer that tries job keys is refused after a few wrong ones, the right key too, until its
// window ends; the limit is one line of the log, and this computer's clients go on.
TEST_F(JobServerTest, AnotherComputerGuessingTheJobKeyIsRefusedAfterAFewWrongKeys) {
    lib::testsupport::OtherComputer other;
    ZV_REQUIRE_OR_SKIP(other.Error().empty(), "no network namespace for another computer: " + other.Error());
    ASSERT_EQ(other.Connect(), "");
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    const std::string key = "k3y-of-this-server";
    Server s({.address = "0.0.0.0", .jobKey = key});
    constexpr int kConnections = 8, kEach = 625;  // 5,000 keys
    const auto answers = other.Inside([&] {
        std::mt19937 rnd(5000);
        std::map<std::int64_t, int> codes;
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < kConnections; ++i)
            clients.push_back(std::make_unique<Client>(s.Port(), other.HereAddress()));
        std::vector<std::jthread> sending;
        for (auto& c : clients) {
            c->ReadLimit(std::chrono::seconds(10));
            std::string wire;
            for (int i = 1; i <= kEach; ++i) {
                RequestFrame f = job(1, 14, {"", "", "x"});
                f.JobID = i;
                f.Authorization = key;
                static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789-";
                char& c = f.Authorization[rnd() % key.size()];
                c = kChars[(kChars.find(c) + 1 + rnd() % (kChars.size() - 1)) % kChars.size()];  // another one
                (void)lib::qelbase::job::AppendRequestFrame(wire, f);
            }
            sending.emplace_back([&c, wire] { c->WriteRaw(wire); });
        }
        for (auto& c : clients) {
            for (int i = 0; i < kEach; ++i) {
                auto a = c->Read();
                if (!a) {
                    ADD_FAILURE() << a.error().Text() << " after " << i;
                    return codes;
                }
                ++codes[a->Reply.Result];
            }
        }
        RequestFrame right = job(1, 14, {"", "", "x"});
        right.Authorization = key;
        ++codes[1000 + clients[0]->Call(right).Result];
        return codes;
    });
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers.count(-401) ? answers.at(-401) : 0, int(kJobLoginLimits.attempts));
    EXPECT_EQ(answers.count(-429) ? answers.at(-429) : 0, kConnections * kEach - int(kJobLoginLimits.attempts));
    EXPECT_EQ(answers.count(1000 - 429), 1u) << "the right key after the wrong ones";
    Client here(s.Port());
    EXPECT_EQ(here.Call(job(1, 22)).Data, "4242");
    const std::string text = sink->Text();
    std::size_t lines = 0;
    for (std::size_t at = 0;
         (at = text.find("job logins from " + other.ThereAddress() + " refused", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << text.substr(0, 4000);
    EXPECT_LT(text.size(), 20u << 10) << "log of 5,000 wrong keys";
}

TEST_F(JobServerTest, FramesNamingAnotherHostAreRefused) {
    Server s;
    {
        Client c(s.Port());
        c.WriteRaw("GET /1/22 HTTP/1.1\r\nHost:127.0.0.1:1023\r\nJobID:1\r\n\r\n");
        auto ok = c.Read();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->Reply.Result, 2);
    }
    Client c(s.Port());
    c.WriteRaw("POST /1/8 HTTP/1.1\r\nHost:evil.example\r\nJobID:1\r\nParam0:/tmp/x.qel\r\nContent-Length:0\r\n\r\n");
    auto refused = c.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Reply.Result, -403);
    EXPECT_FALSE(c.Read());  // and the connection ends
    EXPECT_FALSE(fs::exists("/tmp/x.qel"));
}

TEST_F(JobServerTest, ErrorLogsLeaveSecretsOut) {
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Trace, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    Server s;
    Client c(s.Port());
    c.Call(job(1, 1, {NewFile("log.qel")}));
    RequestFrame f = job(21, 1, {"nothing?authToken=s3cr3t&x=1", "1"}, "body-with-personal-data");
    f.Authorization = "t0k3n";
    EXPECT_EQ(c.Call(f).Result, -404);
    const std::string text = sink->Text();
    EXPECT_NE(text.find("returned error"), std::string::npos);
    EXPECT_NE(text.find("authToken=***"), std::string::npos);
    for (const char* secret : {"s3cr3t", "t0k3n", "personal-data"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Whether two SQLite files hold the same pages; a copy made by SQLite's backup counts its own changes in
// the header (change counter, schema cookie, the version the counter is valid for).
bool sameDatabase(std::string a, std::string b) {
    for (std::string* f : {&a, &b}) {
        if (f->size() < 100) return false;
        for (const std::size_t at : {24, 40, 92}) f->replace(at, 4, 4, '\0');
    }
    return a == b;
}

// Adds pictures to the event's settings, in the event file as a picture imported without a settings
// folder lies there: four long texts of random letters (which pack no better than pictures do),
// together about the bytes given.
void pad(const std::string& path, std::size_t bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string each = std::to_string(bytes / 4);
    std::string sql;
    for (int i = 0; i < 4; ++i) {
        sql += "INSERT INTO settings(Name, Type, Value) VALUES('ListPictures_" + std::to_string(i) +
               ".png', 1, substr(hex(randomblob(" + each + ")), 1, " + each + "));";
    }
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// The event file (job 1/7) goes out as the client takes it, read from a copy on disk: answers that are
// not read cost no memory, however large the pictures in the event's settings, and one that is read is
// the file, in base64 or one zlib stream.
TEST_F(JobServerTest, TheEventFileGoesOutAsTheClientTakesIt) {
    const std::string path = NewFile("large.qel");
    constexpr std::size_t kPad = 24 << 20;
    ASSERT_NO_FATAL_FAILURE(pad(path, kPad));
    Server s;
    {
        // What a first download costs the process once (its threads, the allocator's first pieces), on a
        // small file, so that the growth counted below is the answers'.
        Client warm(s.Port());
        warm.ReadLimit(std::chrono::seconds(20));
        ASSERT_EQ(warm.Call(job(1, 1, {NewFile("small.qel")})).Result, 0);
        for (int i = 0; i < 4; ++i) warm.Send(job(1, 7, {i % 2 ? "2" : "0", ""}));
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(warm.Read());
    }
    lib::testsupport::Peaks peaks(::getpid());
    const long before = peaks.MostKB();
    Client quiet(s.Port(), "127.0.0.1", 4096);
    quiet.ReadLimit(std::chrono::seconds(20));
    ASSERT_EQ(quiet.Call(job(1, 1, {path})).Result, 0);
    for (int i = 0; i < 4; ++i) quiet.Send(job(1, 7, {i % 2 ? "2" : "0", ""}));
    // All four are under way and none is read.
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            const auto c = s.conns.GetConnections();
            return c.size() == 1 && c[0].JobsDone == c[0].Jobs;
        },
        "four answers made", std::chrono::seconds(30)));
    EXPECT_LT(peaks.MostKB() - before, long(kPad / 1024))
        << "kB for four unread answers of a file of " << kPad << " bytes";

    // One read whole is the file.
    Client reader(s.Port());
    reader.ReadLimit(std::chrono::seconds(20));
    ASSERT_EQ(reader.Call(job(1, 1, {path})).Result, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), kPad);
    const auto plain = reader.Call(job(1, 7, {"0", ""}));
    ASSERT_EQ(plain.Result, 0);
    auto decoded = lib::helpers::DecodeBase64(plain.Data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(sameDatabase(*decoded, file))
        << "base64 of " << decoded->size() << " bytes, the file has " << file.size();
    const auto packed = reader.Call(job(1, 7, {"2", ""}));
    ASSERT_EQ(packed.Result, 0);
    std::string inflated(file.size() + 1, '\0');
    uLongf size = uLongf(inflated.size());
    ASSERT_EQ(::uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                           reinterpret_cast<const Bytef*>(packed.Data.data()), uLong(packed.Data.size())),
              Z_OK);
    inflated.resize(size);
    EXPECT_TRUE(sameDatabase(inflated, file)) << "zlib stream of " << size << " bytes";
}

// The event file of job 1/7 is a state some commit left, whole, while other connections add passings
// and save settings. Its copies on disk are bounded per connection and in all: past a bound the job is
// refused at once, and a place comes back when its answer is read or its connection ends. A copy leaves
// no name behind in the temporary folder.
TEST_F(JobServerTest, TheEventFileIsACommittedStateWhileOthersWriteAndItsCopiesAreBounded) {
    const std::string path = NewFile("busy.qel");
    // Several steps of the copy, so that commits come between them.
    ASSERT_NO_FATAL_FAILURE(pad(path, 12 << 20));
    const std::string tmp = dir_.File("tmp");
    fs::create_directory(tmp);
    struct TmpDir {
        explicit TmpDir(const std::string& dir) { ::setenv("TMPDIR", dir.c_str(), 1); }
        ~TmpDir() { ::unsetenv("TMPDIR"); }
    } tmpDir(tmp);
    Server s({.maxSnapshotsPerConnection = 2, .maxSnapshots = 3});

    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::jthread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            Client c(s.Port());
            c.ReadLimit(std::chrono::seconds(20));
            if (c.Call(job(1, 1, {path})).Result != 0) return;
            std::mt19937 rnd(std::uint32_t(7100 + w));
            while (!stop.load()) {
                std::string body = "[";
                const int n = int(rnd() % 20) + 1;
                for (int i = 0; i < n; ++i) {
                    body += (i > 0 ? "," : "") + std::string(R"({"Bib":)") + std::to_string(rnd() % 500 + 1) +
                            R"(,"TimingPoint":"Finish","Time":)" + std::to_string(rnd() % 100000) + "}";
                }
                body += "]";
                if (c.Call(job(21, 1, {"times/add", "1"}, body)).Result >= 0) ++written;
                const std::string value(rnd() % 3000, char('a' + rnd() % 26));
                if (c.Call(job(21, 1, {"settings/savesetting?name=W" + std::to_string(w) + "&value=" + value, "1"}))
                        .Result >= 0)
                    ++written;
            }
        });
    }
    // Opens the answer's file and returns its passings, after SQLite found it whole.
    auto passingsIn = [&](const std::string& base64) -> std::optional<std::int64_t> {
        auto bytes = lib::helpers::DecodeBase64(base64);
        if (!bytes || !dir_.Write("snapshot.qel", *bytes)) return std::nullopt;
        sqlite3* db = nullptr;
        std::optional<std::int64_t> passings;
        if (sqlite3_open_v2(dir_.File("snapshot.qel").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            std::string check;
            sqlite3_exec(
                db, "PRAGMA quick_check",
                [](void* out, int, char** v, char**) {
                    *static_cast<std::string*>(out) += v[0] ? v[0] : "";
                    return 0;
                },
                &check, nullptr);
            sqlite3_stmt* st = nullptr;
            if (check == "ok" &&
                sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM rawdata", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                passings = sqlite3_column_int64(st, 0);
            else
                ADD_FAILURE() << "quick_check: " << check;
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return passings;
    };

    Client reader(s.Port());
    reader.ReadLimit(std::chrono::seconds(30));
    ASSERT_EQ(reader.Call(job(1, 1, {path})).Result, 0);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return written.load() > 10; }, "writers under way"));
    std::int64_t seen = 0;
    for (int round = 0; round < 4; ++round) {
        const int before = written.load();
        const auto answer = reader.Call(job(1, 7, {"0", ""}));
        ASSERT_EQ(answer.Result, 0) << answer.Data;
        EXPECT_GT(written.load(), before) << "no write ran while the copy was made";
        const auto passings = passingsIn(answer.Data);
        ASSERT_TRUE(passings) << "round " << round;
        EXPECT_GE(*passings, seen) << "round " << round;
        seen = *passings;
    }
    EXPECT_GT(seen, 0);

    // A client that reads none of its answers holds two copies; its third job is refused, so a second
    // connection still gets one, and a third client's copy fills the bound of all.
    Client quiet(s.Port(), "127.0.0.1", 4096), other(s.Port(), "127.0.0.1", 4096);
    ASSERT_EQ(quiet.Call(job(1, 1, {path})).Result, 0);
    ASSERT_EQ(other.Call(job(1, 1, {path})).Result, 0);
    for (int i = 0; i < 3; ++i) quiet.Send(job(1, 7, {"0", ""}));
    // The quiet clients' jobs are all answered (in order, so the refusals too) once their counts match.
    auto answered = [&](std::int64_t jobs) {
        return lib::testsupport::WaitUntil(
            [&] {
                const auto c = s.conns.GetConnections();
                return std::any_of(c.begin(), c.end(),
                                   [&](const auto& d) { return d.Jobs == jobs && d.JobsDone == jobs; });
            },
            "jobs answered", std::chrono::seconds(30));
    };
    ASSERT_TRUE(answered(4));
    const auto third = reader.Call(job(1, 7, {"0", ""}));
    EXPECT_EQ(third.Result, 0) << "the quiet client holds more than its two copies: " << third.Data;
    other.Send(job(1, 7, {"0", ""}));
    ASSERT_TRUE(answered(2));
    const auto refused = reader.Call(job(1, 7, {"0", ""}));
    EXPECT_EQ(refused.Result, -429);
    EXPECT_NE(refused.Data.find("too many copies of event files"), std::string::npos) << refused.Data;
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left in the temporary folder: " << e.path();
    other.Close();
    std::optional<std::int64_t> after;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            const auto answer = reader.Call(job(1, 7, {"0", ""}));
            if (answer.Result == 0) after = passingsIn(answer.Data);
            return answer.Result == 0;
        },
        "a place given back by the connection that ended", std::chrono::seconds(30)));
    ASSERT_TRUE(after);
    EXPECT_GE(*after, seen);
    stop = true;
    writers.clear();
}

// Failing jobs in a flood write one line a minute per kind of job and code on each connection, and the
// lines left out are counted, whatever paths the client makes up.
TEST_F(JobServerTest, AFloodOfFailingJobsWritesOneLineAMinutePerCause) {
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    Server s;
    constexpr int kJobs = 50'000;
    std::mt19937 rnd(235);
    std::string wire;
    {
        Client c(s.Port());
        c.ReadLimit(std::chrono::seconds(20));
        ASSERT_EQ(c.Call(job(1, 1, {NewFile("failing.qel")})).Result, 0);
        for (int id = 1; id <= kJobs; ++id) {
            RequestFrame f;
            switch (rnd() % 4) {
                case 0:
                    f = job(21, 1, {"nothing/" + std::to_string(rnd()), "1"});
                    break;
                case 1:
                    f = job(21, 1, {"trigger/replay?ID=" + std::to_string(rnd() % 1000 + 1), "1"});
                    break;
                case 2:
                    f = job(1, std::int64_t(rnd() % 100000) + 30);
                    break;
                default:
                    f = job(std::int64_t(rnd() % 1000) + 30, 1);
                    break;
            }
            f.JobID = id;
            ASSERT_FALSE(lib::qelbase::job::AppendRequestFrame(wire, f));
        }
        std::jthread writer([&] { c.WriteRaw(wire); });
        for (int i = 0; i < kJobs; ++i) {
            auto a = c.Read();
            ASSERT_TRUE(a) << "answer " << i << ": " << a.error().Text();
            ASSERT_LT(a->Reply.Result, 0);
        }
    }
    std::string text;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] { return (text = sink->Text()).find("failing jobs left out") != std::string::npos; },
        "the count of the lines left out when the connection ended"))
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_LT(text.size(), 100u << 10) << "log of " << kJobs << " failing jobs";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("returned error", at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 4u) << "one line for each cause at least";
    const std::size_t at = text.find("lines of failing jobs left out");
    ASSERT_NE(at, std::string::npos);
    const std::size_t colon = text.rfind(": ", at);
    EXPECT_EQ(std::stoul(text.substr(colon + 2)) + lines, std::size_t(kJobs)) << text.substr(colon);
}

TEST_F(JobServerTest, FramesPastTheLimitsEndTheConnection) {
    Server s({.frameLimits = {.MaxHead = 4096, .MaxBody = 1000}});
    struct Case {
        std::string name, wire;
    };
    const Case cases[] = {
        {"body", "POST /16/1 HTTP/1.1\r\nJobID:2\r\nContent-Length:1001\r\n\r\n" + std::string(1001, 'b')},
        {"head", "GET /1/22 HTTP/1.1\r\nJobID:2\r\nParam0:" + std::string(5000, 'p') + "\r\n\r\n"},
        {"parameter index", "GET /1/22 HTTP/1.1\r\nJobID:2\r\nParam1025:x\r\n\r\n"},
    };
    for (const auto& c : cases) {
        Client client(s.Port());
        EXPECT_EQ(client.Call(job(1, 22)).Data, "4242") << c.name;
        client.WriteRaw(c.wire);
        EXPECT_FALSE(client.Read()) << c.name;  // no answer: the server closed the connection
    }
    // Within the limits the same jobs are answered.
    Client client(s.Port());
    EXPECT_EQ(client.Call(job(1, 22, {std::string(3000, 'p')}, std::string(1000, 'b'))).Data, "4242");
}

// Before its login a client of another computer gets no more read than a login needs: a frame past
// that ends the connection as soon as its head shows it, and its body is never taken in.
TEST_F(JobServerTest, BeforeLoginAFrameCarriesNoMoreThanALogin) {
    Server s({.jobKey = "k3y", .admitLoopback = false});
    struct Case {
        std::string name, wire;
        bool answered;
    };
    const Case cases[] = {
        {"whole event file announced", "POST /16/1 HTTP/1.1\r\nJobID:1\r\nContent-Length:8589934592\r\n\r\n", false},
        {"body past the bound",
         "POST /1/14 HTTP/1.1\r\nJobID:1\r\nContent-Length:4097\r\n\r\n" + std::string(4097, 'b'), false},
        {"head past the bound", "GET /1/14 HTTP/1.1\r\nJobID:1\r\nParam0:" + std::string(17000, 'p') + "\r\n\r\n",
         false},
        {"a job that fits", "POST /1/22 HTTP/1.1\r\nJobID:1\r\nContent-Length:4096\r\n\r\n" + std::string(4096, 'b'),
         true},
    };
    for (const auto& k : cases) {
        Client c(s.Port());
        c.ReadLimit(std::chrono::seconds(10));
        c.TryWrite(k.wire);
        auto r = c.Read();
        ASSERT_EQ(bool(r), k.answered) << k.name;
        if (r) {
            EXPECT_EQ(r->Reply.Result, -401) << k.name;
        }
    }
    // Logged in, the same connection carries large bodies.
    Client c(s.Port());
    RequestFrame login = job(1, 14, {"", "", "x"});
    login.Authorization = "k3y";
    EXPECT_EQ(c.Call(login).Result, 0);
    const std::string body(3 << 20, 'b');
    EXPECT_EQ(c.Call(job(1, 22, {std::string(20000, 'p')}, body)).Data, "4242");
}

std::int64_t residentKiB();

// Three clients that announce whole event files before any login and send what they can: the server
// reads none of it, so its resident size stays.
TEST_F(JobServerTest, OversizedFramesBeforeLoginCostNoMemory) {
    Server s({.jobKey = "k3y", .admitLoopback = false});
    const std::int64_t before = residentKiB();
    std::vector<std::jthread> clients;
    std::atomic<int> refused{0};
    const std::string chunk(1 << 20, 'b');
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            Client c(s.Port());
            c.TryWrite("POST /16/1 HTTP/1.1\r\nJobID:1\r\nContent-Length:8589934592\r\n\r\n");
            for (int mb = 0; mb < 512; ++mb) {
                if (!c.TryWrite(chunk)) {
                    refused.fetch_add(1);
                    return;
                }
            }
        });
    }
    clients.clear();
    EXPECT_EQ(refused.load(), 3) << "a client could write 512 MiB before its login";
    EXPECT_LT(residentKiB() - before, 50 * 1024);
}

std::size_t threadCount() { return static_cast<std::size_t>(lib::testsupport::ProcStatus(::getpid(), "Threads")); }

// Quiet connections hold no thread: 1,000 of them, each after a job, cost a handful at most.
TEST_F(JobServerTest, AThousandIdleConnectionsHoldNoThreads) {
    Server s;
    {
        Client warm(s.Port());
        EXPECT_EQ(warm.Call(job(1, 22)).Data, "4242");
    }
    const std::size_t before = threadCount();
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Client>(s.Port()));
        ASSERT_EQ(idle.back()->Call(job(1, 22)).Data, "4242") << i;
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 1000; }, "1,000 connections"));
    EXPECT_LT(threadCount(), before + 16) << "threads for 1,000 idle connections";
    // They are still served.
    EXPECT_EQ(idle.front()->Call(job(1, 22)).Data, "4242");
    EXPECT_EQ(idle.back()->Call(job(1, 22)).Data, "4242");
}

// A client that sends jobs and takes no answers is read no further once its answers pile up: its jobs
// under way and the threads stay within their bounds. Once it reads, every job is answered, none lost.
// One that leaves without reading costs one log line, not one per answer.
TEST_F(JobServerTest, AClientThatTakesNoAnswersIsReadNoFurtherAndLosesNoJob) {
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Debug, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    constexpr int kInFlight = 4, kThreads = 4;
    Server s({.maxJobsInFlight = kInFlight, .maxUnsent = 16 << 10, .jobThreads = kThreads});
    {
        Client warm(s.Port());
        ASSERT_EQ(warm.Call(job(1, 22)).Data, "4242");
    }
    const std::size_t threadsBefore = threadCount();
    // Far more answers than the sockets between them hold.
    constexpr int kJobs = 60'000;
    auto frames = [](int count) {
        std::string wire;
        for (int id = 1; id <= count; ++id) {
            RequestFrame f = job(1, 22);
            f.JobID = id;
            (void)lib::qelbase::job::AppendRequestFrame(wire, f);
        }
        return wire;
    };
    const std::string wire = frames(kJobs);
    Client c(s.Port(), "127.0.0.1", 4096);
    c.WriteLimit(std::chrono::seconds(60));
    c.ReadLimit(std::chrono::seconds(20));
    std::atomic<bool> written{false};
    std::jthread writer([&] { written = c.TryWrite(wire); });
    // The server stops reading: its count of received jobs stands still short of all of them.
    std::int64_t jobs = -1;
    std::size_t mostThreads = 0;
    for (int still = 0; still < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a look every so often, no wait for an event
        mostThreads = std::max(mostThreads, threadCount());
        const auto conns = s.conns.GetConnections();
        ASSERT_EQ(conns.size(), 1u);
        EXPECT_LE(conns[0].Jobs - conns[0].JobsDone, kInFlight) << "jobs under way for a client that reads nothing";
        still = conns[0].Jobs == jobs ? still + 1 : 0;
        jobs = conns[0].Jobs;
    }
    EXPECT_LT(jobs, kJobs) << "the server read on while the answers piled up";
    EXPECT_LE(mostThreads, threadsBefore + kThreads + 4);
    std::set<std::int64_t> answered;
    for (int i = 0; i < kJobs; ++i) {
        auto a = c.Read();
        ASSERT_TRUE(a) << "answer " << i << ": " << a.error().Text();
        EXPECT_TRUE(answered.insert(a->Reply.JobID).second) << a->Reply.JobID;
    }
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(answered.size(), std::size_t(kJobs));
    c.Close();

    // The same from a client that leaves without reading.
    {
        Client gone(s.Port(), "127.0.0.1", 4096);
        gone.WriteLimit(std::chrono::seconds(2));
        gone.TryWrite(frames(kJobs));
    }
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 0; },
                                            "the client's connection ended"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a pause for answers still on their way
    const std::string text = sink->Text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("error writing in runSender", at)) != std::string::npos; ++at) ++lines;
    EXPECT_LE(lines, 1u) << "log lines for the answers of a client that left";
}

// A client with triggers that stops reading is closed once what waits for it passed the bound and did
// not go down, with one line naming it, and its triggers go; a client with the same triggers that
// reads gets every message, in a burst past the bound too.
TEST_F(JobServerTest, AClientWhoseMessagesPileUpIsClosedAndOneThatReadsGetsThemAll) {
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    Server s({.maxQueued = 256 << 10, .queuedGrace = std::chrono::milliseconds(500)});
    constexpr int kTriggers = 40;
    Client adder(s.Port()), reader(s.Port()), quiet(s.Port(), "127.0.0.1", 4096);
    for (Client* c : {&adder, &reader, &quiet}) c->ReadLimit(std::chrono::seconds(20));
    const std::string path = dir_.File("fanout.qel");
    ASSERT_EQ(adder.Call(job(1, 8, {path, "0", "", "", "", "1"})).Result, 0);
    const RequestFrame subscribe = job(21, 1, {"trigger/create?replayFrom=0", "1"}, R"({"TriggerType":4})");
    for (Client* c : {&reader, &quiet}) {
        ASSERT_EQ(c->Call(job(1, 1, {path})).Result, 0);
        for (int i = 0; i < kTriggers; ++i) ASSERT_GT(std::atoi(c->Call(subscribe).Data.c_str()), 0);
    }
    const auto ev = s.registry.GetEvents().at(0);
    auto triggers = [&] { return ev->File()->Triggers->Get().size(); };
    ASSERT_EQ(triggers(), std::size_t(2 * kTriggers));

    // The reader takes its messages on a thread of its own, in bursts with pauses between.
    std::atomic<std::int64_t> got{0};
    std::atomic<std::int64_t> target{INT64_MAX};
    std::jthread reading([&] {
        std::mt19937 rnd(7);
        while (got < target) {
            auto a = reader.Read();
            if (!a) return;
            if (a->IsTrigger) ++got;
            if (rnd() % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rnd() % 200));
        }
    });
    std::int64_t passings = 0;
    auto addSome = [&] {
        std::string body = "[";
        for (int i = 0; i < 20; ++i, ++passings) {
            body += (i ? "," : "") + std::string(R"({"Bib":)") + std::to_string(passings % 50 + 1) +
                    R"(,"TimingPoint":"Finish","Time":)" + std::to_string(passings + 1) + "}";
        }
        body += "]";
        return adder.Call(job(21, 1, {"times/add", "1"}, body)).Result >= 0;
    };
    // Passings come as fast as the reader takes their messages, two batches ahead at most.
    auto keptUp = [&] { return got.load() >= (passings - 40) * kTriggers; };
    ASSERT_TRUE(
        lib::testsupport::WaitUntil([&] { return (!keptUp() || addSome()) && s.conns.GetConnectionCount() == 2; },
                                    "the client that does not read closed", std::chrono::seconds(30)));
    EXPECT_TRUE(
        lib::testsupport::WaitUntil([&] { return triggers() == std::size_t(kTriggers); }, "its triggers deleted"));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(lib::testsupport::WaitUntil(keptUp, "the reader keeping up"));
        ASSERT_TRUE(addSome());
    }
    const std::int64_t want = passings * kTriggers;
    target = want;
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return got.load() >= want; }, "every message at the reader"))
        << got.load() << " of " << want;
    reading.join();
    const std::string text = sink->Text();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("closed: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("connection from 127.0.0.1:"), std::string::npos);
}

// Returns what one read of the socket gives within 10 s: the byte count, 0 at its end, else -errno.
ssize_t readOnce(int fd) {
    timeval tv{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n >= 0 ? n : -errno;
}

// Another computer gets a bounded number of connections at once; one past it is closed unanswered,
// and this computer's own clients are not counted against it.
TEST_F(JobServerTest, AnotherComputerHasABoundedNumberOfConnections) {
    lib::testsupport::OtherComputer other;
    ASSERT_EQ(other.Error(), "");
    ASSERT_EQ(other.Connect(), "");
    Server s({.address = "0.0.0.0", .jobKey = "k3y-of-this-server", .maxPerAddress = 3});
    const auto reads = other.Inside([&] {
        std::vector<int> fds;
        std::vector<ssize_t> got;
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(s.Port()));
            inet_pton(AF_INET, other.HereAddress().c_str(), &a.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) got.push_back(-2);
            fds.push_back(fd);
        }
        for (const int fd : fds) {
            const std::string_view frame = "GET /1/22 HTTP/1.1\r\nJobID:1\r\n\r\n";
            (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            got.push_back(readOnce(fd));
        }
        for (const int fd : fds) ::close(fd);
        return got;
    });
    ASSERT_EQ(reads.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_GT(reads[std::size_t(i)], 0) << "connection " << i << " not answered";
    // Closed at once: its end, or a reset for the frame that came after the close.
    EXPECT_TRUE(reads[3] == 0 || reads[3] == -ECONNRESET) << "the fourth connection was not closed: " << reads[3];
    Client here(s.Port());
    EXPECT_EQ(here.Call(job(1, 22)).Data, "4242");
}

// A connection that holds no event and runs no job closes after the idle time; one that holds an
// event stays, and so does one whose job runs longer.
TEST_F(JobServerTest, QuietConnectionsWithoutEventCloseAfterTheIdleTime) {
    // Made before the holder connects: on a busy disk that can take longer than the idle time, which
    // would close the holder before it holds the event.
    const std::string held = NewFile("held.qel");
    constexpr auto kIdle = std::chrono::milliseconds(300);
    Server s({.idleTimeout = kIdle});
    Client holder(s.Port());
    ASSERT_EQ(holder.Call(job(1, 1, {held})).Result, 0);
    Client idle(s.Port());
    idle.ReadLimit(std::chrono::seconds(10));
    // Timed from before the job: the server's last activity on the connection (its answer) comes after,
    // however late the answer reaches this thread.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(idle.Call(job(1, 22)).Data, "4242");
    auto r = idle.Read();
    ASSERT_FALSE(r);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kIdle);
    EXPECT_LT(took, std::chrono::seconds(5)) << r.error().Text();
    // The holder has been quiet for longer.
    EXPECT_EQ(holder.Call(job(1, 22)).Data, "4242");
    EXPECT_EQ(s.conns.GetConnectionCount(), 1u);
}

// Drops every record, counting those that carry a stack.
class StackCounter final : public lib::log::ByteSink {
public:
    lib::log::errors::Result<void> Write(std::string_view data) override {
        if (data.find("\"stack\"") != std::string_view::npos) stacks.fetch_add(1);
        return {};
    }
    std::atomic<int> stacks{0};
};

std::int64_t residentKiB() { return lib::testsupport::ProcStatus(::getpid(), "VmRSS"); }

// Errors logged with their stack on many connections' threads: the symbol information behind the
// stack texts is read once for the process, not kept again for every thread that printed one.
TEST_F(JobServerTest, ErrorStacksOnManyConnectionsKeepNoMemory) {
    auto counter = std::make_shared<StackCounter>();
    lib::log::SetWriter("stacks", {lib::log::Level::Debug, lib::log::FormatJSON, lib::log::WithOutput(counter)});
    Server s;
    const std::string missing = dir_.File("no/such/folder/x.qel");
    // Each round: clients side by side, each sending a frame that is refused (its connection ends) and
    // opening a missing file `opens` times on a connection of its own.
    auto round = [&](int clients, int frames, int opens) {
        std::vector<std::jthread> workers;
        for (int w = 0; w < clients; ++w) {
            workers.emplace_back([&] {
                for (int i = 0; i < frames; ++i) {
                    Client c(s.Port());
                    c.WriteRaw("GET /1/22 HTTP/1.1\r\nJob ID:2\r\n\r\n");
                    EXPECT_FALSE(c.Read());
                }
                Client c(s.Port());
                for (int i = 0; i < opens; ++i) EXPECT_LT(c.Call(job(1, 1, {missing})).Result, 0);
            });
        }
    };
    // The first round grows what any such load grows (threads side by side, the one symbol state).
    round(50, 2, 2);
    ASSERT_GT(counter->stacks.load(), 0) << "no error was logged with its stack";
    const std::int64_t before = residentKiB();
    round(50, 20, 20);
    const std::int64_t grown = residentKiB() - before;
#if defined(__SANITIZE_ADDRESS__)
    constexpr std::int64_t kSlackKiB = 256 * 1024;  // freed blocks the address sanitizer holds back
#elif defined(__SANITIZE_THREAD__)
    constexpr std::int64_t kSlackKiB = 512 * 1024;  // the thread sanitizer's shadow of the threads' memory
#else
    constexpr std::int64_t kSlackKiB = 0;
#endif
    // A state kept per connection's thread would cost some 20 MB for each of the 1,000 connections.
    EXPECT_LT(grown, 16 * 1024 + kSlackKiB) << "resident memory grew by " << grown << " KiB over 2,000 failed jobs";
}

// Bytes that can never be a frame end the connection at once; a frame that stops arriving ends it after
// the idle limit, while a connection quiet between frames stays. Large heads still pass.
TEST_F(JobServerTest, GarbageAndStalledFramesEndTheConnection) {
    Server s({.frameIdle = std::chrono::milliseconds(300)});
    std::string noise(64 << 10, '\0');
    std::uint32_t x = 99;
    for (char& ch : noise) {
        x = x * 1103515245u + 12345u;
        ch = char(x >> 16);
    }
    for (std::size_t i = 1; i < noise.size(); ++i) {
        if (noise[i - 1] == '\n' && (noise[i] == '\n' || noise[i] == '\r')) noise[i] = 'x';
    }
    struct Case {
        std::string name, wire;
    };
    const Case cases[] = {
        {"random bytes", noise},
        {"no line break", std::string(64 << 10, 'g')},
        {"head that stops", "GET /1/22 HTTP/1.1\r\nJobID:2\r\nParam0:abc"},
        {"body that stops", "POST /16/1 HTTP/1.1\r\nJobID:2\r\nContent-Length:1000\r\n\r\nabc"},
    };
    for (const auto& k : cases) {
        Client c(s.Port());
        EXPECT_EQ(c.Call(job(1, 22)).Data, "4242") << k.name;
        c.ReadLimit(std::chrono::seconds(10));  // far past the idle limit: only a server that never ends it
        const auto start = std::chrono::steady_clock::now();
        c.TryWrite(k.wire);
        auto r = c.Read();
        ASSERT_FALSE(r) << k.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
            << k.name << ": " << r.error().Text();
        EXPECT_EQ(r.error().Text().find("Resource temporarily unavailable"), std::string::npos)
            << k.name << ": " << r.error().Text();
    }
    // Quiet between frames for longer than the limit: the connection is still there.
    Client quiet(s.Port());
    EXPECT_EQ(quiet.Call(job(1, 22)).Data, "4242");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a pause, not a wait for anything
    EXPECT_EQ(quiet.Call(job(1, 22)).Data, "4242");
    // A large head of many parameters still passes.
    std::vector<std::string> params(1000, std::string(1000, 'p'));
    EXPECT_EQ(quiet.Call(job(1, 22, params)).Data, "4242");
}

// Run in a fresh process of its own (started by the test below): without privileges, it tries port
// 1023 and writes its verdict to the file named by ZV_TEST_VERDICT.
TEST(PrivilegedPort, DISABLED_Child) {
    const char* verdictFile = std::getenv("ZV_TEST_VERDICT");
    const char* fallbackText = std::getenv("ZV_TEST_FALLBACK");
    ASSERT_TRUE(verdictFile && fallbackText);
    std::ofstream out(verdictFile);  // opened before the privileges go, in a folder only they reach
    const auto say = [&](const std::string& v) { out << v << std::flush; };
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return say("skip: cannot drop privileges");
    // Asked of the system, not by a bind: a probe that succeeded would take a person's own port.
    std::ifstream first("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int unprivilegedFrom = 1024;
    if (!(first >> unprivilegedFrom)) return say("machine: net.ipv4.ip_unprivileged_port_start is unknown here");
    if (unprivilegedFrom <= lib::qelbase::job::kDefaultPort)
        return say("machine: net.ipv4.ip_unprivileged_port_start lets anyone take port 1023 here");
    const int fallback = std::atoi(fallbackText);
    events::Registry registry;
    Connections without({.port = lib::qelbase::job::kDefaultPort}, registry);
    if (without.Listen()) return say("listened on 1023 without a fallback");  // the refusal is the answer
    Connections with({.port = lib::qelbase::job::kDefaultPort, .fallbackPort = fallback}, registry);
    if (!with.Listen()) return say("no fallback taken");
    say(with.Port() == fallback ? "ok" : "listened on " + std::to_string(with.Port()));
}

TEST_F(JobServerTest, APrivilegedPortFallsBackToTheFixedOne) {
    int fallback = 20000 + int(::getpid() % 20000);
    while (!lib::testsupport::CanBindLoopback(fallback)) ++fallback;
    // Ports below 1024 are kept for privileged programs: a process without privileges tries one. It is
    // a program of its own, never a fork of this one, whose threads a child could not have.
    lib::testsupport::TempDir dir("privport");
    const std::string verdictFile = (dir.Path() / "verdict").string();
    ASSERT_TRUE(lib::testsupport::RunTestInChild(
        "PrivilegedPort.DISABLED_Child",
        {{"ZV_TEST_VERDICT", verdictFile}, {"ZV_TEST_FALLBACK", std::to_string(fallback)}}));
    std::ifstream in(verdictFile);
    std::string verdict{std::istreambuf_iterator<char>(in), {}};
    if (verdict.starts_with("machine: ")) ZV_SKIP_FOR_MACHINE(verdict.substr(9));
    if (verdict.starts_with("skip: ")) ZV_MISSING(verdict.substr(6));
    EXPECT_EQ(verdict, "ok");
}

// Run in a fresh process of its own (started by the test below), which takes a mount namespace of
// its own with a small filesystem for the event file: the file is made, the disk filled, and passings
// are added 40 times, each time over a new connection that opens the file again. Writes its verdict
// (the number of lines of each cause) to the file named by ZV_TEST_VERDICT.
TEST(FullDisk, DISABLED_Child) {
    const char* verdictFile = std::getenv("ZV_TEST_VERDICT");
    const char* disk = std::getenv("ZV_TEST_DISK");
    ASSERT_TRUE(verdictFile && disk);
    std::ofstream out(verdictFile);
    const auto say = [&](const std::string& v) { out << v << std::flush; };
    if (::unshare(CLONE_NEWNS) != 0)
        return say(std::string("skip: no mount namespace of its own: ") + std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk, "tmpfs", 0, "size=4m") != 0)
        return say(std::string("skip: no filesystem of its own: ") + std::strerror(errno));
    lib::testsupport::CapturedLog log;
    Server s;
    const std::string path = std::string(disk) + "/full.qel";
    {
        Client c(s.Port());
        if (c.Call(job(1, 8, {path, "0", "", "", "", "1"})).Result != 0) return say("no event file made");
    }
    {
        std::ofstream ballast(std::string(disk) + "/ballast", std::ios::binary);
        const std::string block(64 * 1024, 'b');
        while (ballast.write(block.data(), block.size())) {
        }
    }
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        try {
            Client c(s.Port());
            c.ReadLimit(std::chrono::seconds(10));
            if (c.Call(job(1, 1, {path})).Result != 0) continue;
            const std::string passing = R"([{"Bib":)" + std::to_string(round + 1) +
                                        R"(,"TimingPoint":"Finish","Time":)" + std::to_string(36000 + round) +
                                        R"(,"Passing":{"Transponder":"X)" + std::to_string(round) + R"("}}])";
            if (c.Call(job(21, 1, {"times/add", "1"}, passing)).Result < 0) ++refused;
        } catch (const std::exception&) {
            ++refused;  // the connection closed with its event
        }
    }
    const std::size_t settings = log.sink->Count("error saving ModJobIDAllSettings");
    say("refused " + std::to_string(refused) + ", fatal " + std::to_string(log.sink->Count("fatal db error")) +
        ", modjobid " + std::to_string(log.sink->Count("error saving ModJobID") - settings) + ", settings " +
        (settings <= 1 ? std::string("at most 1") : std::to_string(settings)));  // its save may find room
}

TEST_F(JobServerTest, AFullDiskUnderTheEventFileLogsOneLinePerCauseAndMinute) {
    ZV_REQUIRE_OR_SKIP(::geteuid() == 0, "a filesystem of its own needs root");
    const std::string disk = dir_.File("disk");
    fs::create_directories(disk);
    const std::string verdictFile = dir_.File("verdict");
    ASSERT_TRUE(lib::testsupport::RunTestInChild("FullDisk.DISABLED_Child",
                                                 {{"ZV_TEST_VERDICT", verdictFile}, {"ZV_TEST_DISK", disk}},
                                                 std::chrono::minutes(2)));
    std::ifstream in(verdictFile);
    const std::string verdict{std::istreambuf_iterator<char>(in), {}};
    if (verdict.starts_with("skip: ")) ZV_MISSING(verdict.substr(6));
    // Every round refused, the file closed at each; one line a minute says so.
    EXPECT_EQ(verdict, "refused 40, fatal 1, modjobid 1, settings at most 1");
}

// Large bodies sent at once are read one budget's worth at a time: a connection past it waits its
// turn while the small jobs of others go on, and one that waits past the bound is answered -503 and
// stays in step.
TEST_F(JobServerTest, LargeBodiesWaitTheirTurnWithinTheBudget) {
    Server s({.largeBodies = std::uint64_t(3) << 20, .largeBodyWait = std::chrono::milliseconds(800)});
    auto taken = s.conns.GetJobInfoChannel();
    const std::string twoMiB(std::size_t(2) << 20, 'x');
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "waits past the bound" : "waits its turn");
        const std::string path = NewFile(givesUp ? "held2.qel" : "held.qel");
        auto locked = std::make_unique<LockedByAnother>(path);
        ASSERT_TRUE(locked->Held());
        Client holder(s.Port()), waiter(s.Port()), other(s.Port());
        for (Client* c : {&holder, &waiter, &other}) c->ReadLimit(std::chrono::seconds(20));
        // Holds two of the three MiB until the file's lock goes.
        const std::int64_t held = holder.Send(job(1, 1, {path}, twoMiB));
        ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        std::int64_t waiting = 0;
        // The server may read none of it for a while: written beside the test.
        std::jthread send([&] { waiting = waiter.Send(job(1, 22, {}, twoMiB)); });
        EXPECT_EQ(other.Call(job(1, 22)).Data, "4242");
        ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        if (!givesUp) {
            EXPECT_TRUE(waiter.Quiet(std::chrono::milliseconds(300)));
            locked.reset();
        }
        auto a = waiter.Read();
        ASSERT_TRUE(a) << a.error().Text();
        send.join();
        EXPECT_EQ(a->Reply.JobID, waiting);
        if (givesUp) {
            EXPECT_EQ(a->Reply.Result, -503);
            EXPECT_NE(a->Reply.Data.find("event server busy"), std::string::npos) << a->Reply.Data;
            locked.reset();
        } else {
            EXPECT_EQ(a->Reply.Data, "4242");
            ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        }
        a = holder.Read();
        ASSERT_TRUE(a) << a.error().Text();
        EXPECT_EQ(a->Reply.JobID, held);
        EXPECT_EQ(a->Reply.Result, 0) << a->Reply.Data;
        // The refused frame was read past whole: the connection goes on.
        EXPECT_EQ(waiter.Call(job(1, 22)).Data, "4242");
        ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
        holder.Close();
    }
    EXPECT_TRUE(AllClosed(s));
}

// Clients drawn from a seed send bodies of any size, large and small, in pieces of any size with
// pauses between: every job is answered, however their turns in the budget fall.
TEST_F(JobServerTest, ClientsSendingLargeBodiesAtOnceAreAllAnswered) {
    // Room for the largest body, not for all at once.
    Server s({.largeBodies = std::uint64_t(7) << 20, .largeBodyWait = std::chrono::seconds(60)});
    for (const unsigned seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        std::vector<std::jthread> clients;
        std::atomic<int> answered{0}, wrong{0};
        constexpr int kClients = 5, kJobs = 4;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                std::mt19937 rng(seed * 100 + unsigned(c));
                Client client(s.Port());
                client.ReadLimit(std::chrono::seconds(60));
                std::vector<std::int64_t> ids;
                for (int j = 0; j < kJobs; ++j) {
                    const std::size_t size =
                        rng() % 3 == 0 ? rng() % 4096 : std::size_t(1 << 20) + rng() % (std::size_t(5) << 20);
                    const std::string body(size, char('a' + rng() % 26));
                    std::string frame;
                    (void)lib::qelbase::job::AppendRequestFrame(
                        frame, {.Category = 1, .SubCategory = 22, .Body = body, .JobID = j + 1});
                    for (std::string_view rest = frame; !rest.empty();) {
                        const std::size_t n = std::min(rest.size(), std::size_t(1) + rng() % (std::size_t(3) << 20));
                        client.WriteRaw(rest.substr(0, n));
                        rest.remove_prefix(n);
                        if (rng() % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
                    }
                    ids.push_back(j + 1);
                }
                // Jobs of a connection run side by side: their answers come in any order.
                std::set<std::int64_t> got;
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    auto a = client.Read();
                    if (a && a->Reply.Data == "4242" && got.insert(a->Reply.JobID).second) {
                        ++answered;
                    } else {
                        ++wrong;
                        ADD_FAILURE() << "client " << c << ": "
                                      << (a ? std::to_string(a->Reply.JobID) + " " + a->Reply.Data : a.error().Text());
                    }
                }
                if (got != std::set<std::int64_t>(ids.begin(), ids.end())) ++wrong;
            });
        }
        clients.clear();
        EXPECT_EQ(answered.load(), kClients * kJobs);
        EXPECT_EQ(wrong.load(), 0);
    }
}

// Returns the times the text holds the piece.
std::size_t countOf(const std::string& text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
    return n;
}

// A body that arrives slower than the least rate ends its connection, with one line of the log, and
// holds up nobody meanwhile: another client's large job is answered while it drips. A large body in
// line for memory holds up no other job of its connection (the web server's one connection keeps
// serving while an import waits), and one larger than the budget is refused by its job, read past
// unkept. (The rate's window is 2 s here, 10 s by default.)
TEST_F(JobServerTest, ASlowBodyIsClosedAndABodyInLineHoldsUpNoOtherJob) {
    Server s({.largeBodies = std::uint64_t(3) << 20,
              .largeBodyWait = std::chrono::seconds(60),
              .rateWindow = std::chrono::milliseconds(2000)});
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    const std::string twoMiB(std::size_t(2) << 20, 'x');
    {
        // A head that announces 128 MiB, then a byte at a time.
        Client drip(s.Port());
        drip.ReadLimit(std::chrono::seconds(20));
        std::string head;
        // An uploaded event file, the one job whose body may pass the budget.
        ASSERT_FALSE(
            lib::qelbase::job::AppendRequestFrame(head, {.Category = 16, .SubCategory = 1, .Body = "x", .JobID = 1}));
        head.pop_back();
        const auto at = head.find("Content-Length:1");
        ASSERT_NE(at, std::string::npos) << head;
        head.replace(at, 16, "Content-Length:134217728");
        drip.WriteRaw(head);
        std::atomic<bool> stop{false};
        std::jthread dripping([&] {
            while (!stop.load() && drip.TryWrite("y")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 1; }, "the drip read"));
        Client other(s.Port());
        other.ReadLimit(std::chrono::seconds(20));
        EXPECT_EQ(other.Call(job(1, 22, {}, twoMiB)).Data, "4242");
        EXPECT_EQ(s.conns.GetConnectionCount(), 2u) << "the other client waited for the drip to end";
        // The drip's connection ends: its reads find the end, not an answer.
        auto a = drip.Read();
        EXPECT_FALSE(a) << "answered " << a->Reply.Data;
        stop = true;
        const std::string text = sink->Text();
        EXPECT_EQ(countOf(text, "slower than 65536 bytes a second"), 1u) << text;
        EXPECT_EQ(countOf(text, "WRN ") + countOf(text, "ERR ") + countOf(text, "Connection ID"), 1u)
            << "more than one line for the slow body: " << text;
    }

    // Holds two of the three MiB until the file's lock goes.
    const std::string path = NewFile("held.qel");
    auto locked = std::make_unique<LockedByAnother>(path);
    ASSERT_TRUE(locked->Held());
    Client holder(s.Port()), relay(s.Port());
    for (Client* c : {&holder, &relay}) c->ReadLimit(std::chrono::seconds(20));
    auto taken = s.conns.GetJobInfoChannel();
    const std::int64_t held = holder.Send(job(1, 1, {path}, twoMiB));
    ASSERT_TRUE(taken->ReceiveFor(std::chrono::seconds(10)));
    // The relay's large job finds no room; the small ones behind it, and a large one past the budget,
    // are answered meanwhile.
    const std::int64_t waiting = relay.Send(job(1, 22, {}, twoMiB));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(relay.Call(job(1, 22)).Data, "4242") << i;
    const auto tooLarge = relay.Call(job(1, 22, {}, std::string(std::size_t(4) << 20, 'z')));
    EXPECT_EQ(tooLarge.Result, -413) << tooLarge.Data;
    EXPECT_NE(tooLarge.Data.find("too large"), std::string::npos) << tooLarge.Data;
    EXPECT_TRUE(relay.Quiet(std::chrono::milliseconds(300))) << "the large job ran beside the holder's";
    locked.reset();
    auto a = holder.Read();
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->Reply.JobID, held);
    EXPECT_EQ(a->Reply.Result, 0) << a->Reply.Data;
    a = relay.Read();
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(a->Reply.JobID, waiting);
    EXPECT_EQ(a->Reply.Data, "4242");
    EXPECT_EQ(relay.Call(job(1, 22)).Data, "4242");
}

// Event-file answers that their client does not take at the least rate are ended with their
// connection, which gives their copies' places back; the last place is kept for this computer's own
// clients, so that the web server's connection gets an event file while another computer holds the
// rest unread. (The rate's window is 3 s here, 10 s by default.)
TEST_F(JobServerTest, UnreadEventFilesAreEndedAndLeaveAPlaceForThisComputer) {
    lib::testsupport::OtherComputer other;
    ZV_REQUIRE_OR_SKIP(other.Error().empty(), "no network namespace for another computer: " + other.Error());
    ASSERT_EQ(other.Connect(), "");
    auto sink = std::make_shared<CaptureSink>();
    lib::log::SetWriter("capture", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(sink)});
    const std::string path = NewFile("pictures.qel");
    ASSERT_NO_FATAL_FAILURE(pad(path, 8 << 20));
    const std::string key = "k3y-of-this-server";
    Server s({.address = "0.0.0.0",
              .jobKey = key,
              .rateWindow = std::chrono::milliseconds(3000),
              .maxSnapshotsPerConnection = 4,
              .maxSnapshots = 8});
    auto enter = [&](Client& c) {
        RequestFrame login = job(1, 14, {"", "", "x"});
        login.Authorization = key;
        return c.Call(login).Result == 0 && c.Call(job(1, 1, {path})).Result == 0;
    };
    // Two connections of the other computer ask four each and read none.
    auto quiet = other.Inside([&] {
        std::vector<std::unique_ptr<Client>> cs;
        for (int i = 0; i < 2; ++i) cs.push_back(std::make_unique<Client>(s.Port(), other.HereAddress(), 4096));
        return cs;
    });
    for (auto& c : quiet) {
        c->ReadLimit(std::chrono::seconds(20));
        ASSERT_TRUE(enter(*c));
    }
    for (auto& c : quiet)
        for (int i = 0; i < 4; ++i) c->Send(job(1, 7, {"0", ""}));
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            const auto c = s.conns.GetConnections();
            return c.size() == 2 && c[0].JobsDone == c[0].Jobs && c[1].JobsDone == c[1].Jobs;
        },
        "eight answers made", std::chrono::seconds(30)));
    // Seven are held; the organiser's own download, from this computer, starts.
    Client organiser(s.Port());
    organiser.ReadLimit(std::chrono::seconds(30));
    ASSERT_EQ(organiser.Call(job(1, 1, {path})).Result, 0);
    const auto mine = organiser.Call(job(1, 7, {"2", ""}));
    EXPECT_EQ(mine.Result, 0) << mine.Data;
    // The quiet ones are closed: every place comes back to the other computer too.
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 1; }, "the quiet ones closed",
                                            std::chrono::seconds(30)));
    auto again = other.Inside([&] { return std::make_unique<Client>(s.Port(), other.HereAddress()); });
    again->ReadLimit(std::chrono::seconds(30));
    ASSERT_TRUE(enter(*again));
    int refused = 0;
    for (int i = 0; i < 4; ++i) {
        const auto a = again->Call(job(1, 7, {"2", ""}));
        EXPECT_EQ(a.Result, 0) << a.Data;
        refused += a.Result != 0;
    }
    const std::string text = sink->Text();
    EXPECT_EQ(countOf(text, "slower than 65536 bytes a second"), 2u) << text.substr(0, 4000);
    EXPECT_EQ(refused, 0);
}

// Pictures in the event's settings are answered from a copy on disk, taken from the file's pages,
// as the client takes them: four unread at once cost less memory than one of them. (Four of 12 MB
// here.)
TEST_F(JobServerTest, PicturesReadBackCostLittleMemory) {
    const std::string path = NewFile("pictures.qel");
    constexpr std::size_t kPicture = 12 << 20;
    ASSERT_NO_FATAL_FAILURE(pad(path, 4 * kPicture));
    Server s;
    {
        Client warm(s.Port());
        warm.ReadLimit(std::chrono::seconds(20));
        ASSERT_EQ(warm.Call(job(1, 1, {NewFile("small.qel")})).Result, 0);
        ASSERT_EQ(
            warm.Call(job(21, 1, {"settings/savesetting?name=ListPictures_w.png", "1"}, std::string(3 << 20, 'w')))
                .Result,
            0);
        ASSERT_EQ(warm.Call(job(21, 1, {"settings/getsetting?name=ListPictures_w.png", "1"})).Data.size(),
                  std::size_t(3 << 20));
    }
    lib::testsupport::Peaks peaks(::getpid());
    const long before = peaks.MostKB();
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 4; ++i) {
        readers.push_back(std::make_unique<Client>(s.Port(), "127.0.0.1", 4096));
        readers.back()->ReadLimit(std::chrono::seconds(30));
        ASSERT_EQ(readers.back()->Call(job(1, 1, {path})).Result, 0);
    }
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(readers[std::size_t(i)]->Send(
            job(21, 1, {"settings/getsetting?name=ListPictures_" + std::to_string(i) + ".png", "1"})));
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] {
            const auto c = s.conns.GetConnections();
            return c.size() == 4 && std::all_of(c.begin(), c.end(), [](const auto& d) { return d.JobsDone == d.Jobs; });
        },
        "four pictures answered", std::chrono::seconds(30)));
    const long grew = peaks.MostKB() - before;
    EXPECT_LT(grew, long(kPicture / 1024)) << "kB for four unread pictures of " << kPicture << " bytes";
    for (int i = 0; i < 4; ++i) {
        auto a = readers[std::size_t(i)]->Read();
        ASSERT_TRUE(a) << a.error().Text();
        EXPECT_EQ(a->Reply.JobID, ids[std::size_t(i)]);
        EXPECT_EQ(a->Reply.Result, 2);
        EXPECT_EQ(a->Reply.Data.size(), kPicture);
        EXPECT_TRUE(std::all_of(a->Reply.Data.begin(), a->Reply.Data.end(),
                                [](char c) { return std::isxdigit((unsigned char)c); }));
    }
}

}  // namespace
}  // namespace qelserver::server::connections

namespace qelserver::server::connections {
namespace {

// Returns the value of each setting named ListPictures_i.png (i from 0) of the event file, read by
// SQLite itself.
std::vector<std::string> picturesOf(const std::string& path) {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT Value FROM settings WHERE Name LIKE 'ListPictures_%' ORDER BY Name", -1, &st,
                           nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            values.emplace_back(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                                std::size_t(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return values;
}

// Returns the frame of job 16/1 with the encoding and the upload as its body.
std::string uploadFrame(std::int64_t id, const std::string& encoding, std::string_view body) {
    std::string frame;
    if (auto err = lib::qelbase::job::AppendRequestFrame(
            frame, {.Category = 16, .SubCategory = 1, .Param = {encoding}, .Body = body, .JobID = id}))
        throw std::runtime_error(err.Text());
    return frame;
}

// An uploaded event file larger than the whole budget of bodies is unpacked by its job from the body's
// file: the event opens with the upload's data, and the server's memory grows by far less than the
// file, in either encoding. A damaged upload is refused with its error, and one cut short is never
// run; neither leaves a ".new" file or changes the event.
TEST_F(JobServerTest, AnUploadLargerThanTheBudgetIsUnpackedFromItsFile) {
    constexpr std::size_t kFile = std::size_t(40) << 20;
    Server s({.largeBodies = std::uint64_t(4) << 20, .largeBodyWait = std::chrono::seconds(60)});
    const std::string path = NewFile("target.qel");
    const std::string source = NewFile("upload.qel");
    ASSERT_NO_FATAL_FAILURE(pad(source, kFile));
    const std::vector<std::string> pictures = picturesOf(source);
    ASSERT_EQ(pictures.size(), 4u);
    std::string file;
    {
        std::ifstream in(source, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(file.size(), kFile);
    Client c(s.Port());
    c.ReadLimit(std::chrono::seconds(60));
    const std::string id = c.Call(job(1, 1, {path})).Data;
    ASSERT_TRUE(isEventID(id)) << id;
    const std::string newFile = path + ".new";

    struct Upload {
        std::string name, encoding;
        std::string frame;
    };
    std::vector<Upload> uploads;
    uploads.push_back({"zlib", "2", uploadFrame(101, "2", zlibOf(file))});
    uploads.push_back({"base64", "0", uploadFrame(102, "0", lib::helpers::EncodeBase64(file))});
    file = std::string();
    // The first upload opens the event of an upload for the first time, which is not measured.
    const std::size_t order[] = {0, 0, 1};
    for (std::size_t round = 0; round < std::size(order); ++round) {
        const Upload& u = uploads[order[round]];
        SCOPED_TRACE(u.name);
        ASSERT_GT(u.frame.size(), std::size_t(16) << 20);
        lib::testsupport::Peaks peaks(::getpid());
        const long before = peaks.MostKB();
        c.WriteRaw(u.frame);
        auto a = c.Read();
        ASSERT_TRUE(a) << a.error().Text();
        EXPECT_EQ(a->Reply.Result, 0) << a->Reply.Data;
        const long grew = peaks.MostKB() - before;
        if (round > 0) {
            EXPECT_LT(grew, long(kFile / 1024 / 4)) << "kB for an upload of " << u.frame.size() << " bytes";
            std::printf("upload of %zu bytes (%s): +%ld kB at the peak\n", u.frame.size(), u.name.c_str(), grew);
        }
        EXPECT_FALSE(fs::exists(newFile));
        EXPECT_EQ(c.Call(job(1, 1, {path})).Data, id);
        EXPECT_TRUE(picturesOf(path) == pictures) << "the pictures differ";
        const auto read = c.Call(job(21, 1, {"settings/getsetting?name=ListPictures_3.png", "1"}));
        EXPECT_TRUE(read.Data == pictures[3]) << read.Data.size() << " bytes read back";
    }

    // Damaged: one byte changed far inside the zlib stream (its check fails), a character outside base64,
    // a stream cut short. Each is large enough to go to a file.
    const std::string& zipped = uploads[0].frame;
    const std::size_t headEnd = zipped.find("\r\n\r\n") + 4;
    std::string body = zipped.substr(headEnd);
    std::string flipped = body;
    flipped[flipped.size() * 3 / 5] ^= 0x5a;
    std::string notBase64 = uploads[1].frame.substr(uploads[1].frame.find("\r\n\r\n") + 4);
    notBase64[notBase64.size() / 2] = '!';
    struct Damaged {
        std::string name, encoding, body, answer;
    };
    const std::vector<Damaged> damaged = {
        {"a byte changed", "2", flipped, R"({"error":"unzip failed"})"},
        {"not base64", "0", notBase64, R"({"error":"base64 decode failed"})"},
        {"zlib cut short", "2", body.substr(0, body.size() * 2 / 3), R"({"error":"unzip failed"})"},
    };
    auto ev = s.registry.GetEvent(path, "");
    ASSERT_TRUE(ev);
    const std::int64_t counter = ev->File()->ModJobIDs->GetMIDGeneral();
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.name);
        c.WriteRaw(uploadFrame(200, d.encoding, d.body));
        auto a = c.Read();
        ASSERT_TRUE(a) << a.error().Text();
        EXPECT_EQ(a->Reply.Result, -400);
        EXPECT_EQ(a->Reply.Data, d.answer);
        EXPECT_FALSE(fs::exists(newFile));
    }
    // Cut short on the way: the connection ends inside the frame, and its job never runs.
    {
        Client cut(s.Port());
        ASSERT_EQ(cut.Call(job(1, 1, {path})).Data, id);
        cut.WriteRaw(std::string_view(zipped).substr(0, headEnd + body.size() / 2));
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 2; }, "both read"));
        cut.Close();
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return s.conns.GetConnectionCount() == 1; }, "the cut one gone"));
    }
    EXPECT_FALSE(fs::exists(newFile));
    EXPECT_EQ(ev->File()->ModJobIDs->GetMIDGeneral(), counter) << "the event changed";
    EXPECT_EQ(c.Call(job(1, 1, {path})).Data, id);
    EXPECT_TRUE(picturesOf(path) == pictures) << "the pictures differ";
}

}  // namespace
}  // namespace qelserver::server::connections
