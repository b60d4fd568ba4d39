// The sending loop of an e-mail job over N messages to a fake sender that answers at once:
// BM_EmailJobMemory (the job in memory, from CreateJob to "done"; the fake template builds the
// messages as copies of prepared previews, on the job's task) beside BM_BareSendLoop (a hand loop that
// copies the same previews and sends them, keeping their results), and BM_EmailJobDB (the job's rows on
// the MariaDB test server, from Resume to "done") beside BM_BarePreparedPerMessage (the four
// statements of a message, prepared once on one connection of libmariadb: read the job, read the
// message, write the counts, write the result). Both sides of each pair check once that they send
// every message and record the same results (the database pair on a small job of its own, as every
// write waits for the server's log flush and one run of 10,000 messages takes half a minute). The database pair needs
// scripts/mariadb-test-server (ZV_TEST_MARIADB_*) and reports an error without it, which fails bench-check.
#include <benchmark/benchmark.h>

#include <mysql.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"
#include "lib/testsupport/testdb.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/emailsender/emailsender.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace {

namespace emailsender = tavro::emailsender;
namespace sessions = tavro::sessions;
namespace event = tavro::event;
using emailsender::Preview;
using lib::log::errors::Result;

// The throw-away MariaDB server the set-up started (empty fields without one).
const lib::testsupport::TestDBServer& Server() {
    static const lib::testsupport::TestDBServer s =
        lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB).value_or(lib::testsupport::TestDBServer{});
    return s;
}

std::vector<Preview> Messages(std::int64_t n) {
    std::vector<Preview> out(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        Preview& p = out[std::size_t(i)];
        p.Bibs = std::vector<std::int64_t>{i + 1};
        p.PIDs = std::vector<std::int64_t>{i + 1001};
        p.Email = "runner" + std::to_string(i) + "@example.org";
        p.Subject = "Your start number";
        p.Text = "Dear runner, your start number is " + std::to_string(i + 1) + ". See you on Sunday!";
    }
    return out;
}

// The answer of every send.
Result<std::string> Answer(std::string_view) { return std::string("OK: 1"); }

// The event's templates: the messages are handed over once, every send answered at once.
class FakeTemplates final : public emailsender::Templates {
public:
    Result<emailsender::EmailTemplate> Get(std::string_view name, std::string_view) override {
        return emailsender::EmailTemplate{.Name = std::string(name)};
    }
    // Builds the messages as copies of the prepared ones, on the job's task as the real template does.
    Result<std::vector<Preview>> CreatePreviews(const emailsender::EmailTemplate&, std::string_view, std::int64_t,
                                                bool) override {
        return *next;
    }
    Result<std::string> SendPreview(const emailsender::EmailTemplate&, const tavro::translator::Translation&,
                                    std::string_view, std::string_view, const Preview& m) override {
        if (++sent == target) {
            std::lock_guard l(mu);
            reached = true;
            cv.notify_all();
        }
        return Answer(m.Email);
    }
    // Counts sends from now; Wait returns once n more were made.
    void Expect(std::int64_t n) {
        sent = 0;
        target = n;
        reached = n == 0;
    }
    void Wait() {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return reached; });
    }
    const std::vector<Preview>* next = nullptr;
    std::int64_t sent = 0;  // the job's task alone counts: no line shared with a waiting thread
    std::int64_t target = 0;
    std::mutex mu;
    std::condition_variable cv;
    bool reached = false;
};

// A local session with event 17 open, a translator and the templates.
struct World {
    World() {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});  // the zone warning is no benchmark output
        dir.Write("en.translation", "");
        tavro::translator::Options o;
        o.translationsDir = dir.Path().string();
        tr = std::make_unique<tavro::translator::Translator>(o);
        translation = tr->GetOrLoadTranslation("en", true);
        // The event's connection has a client (of a fake event server), as one of an opened file has.
        pool =
            std::make_shared<sessions::ConnectionPool>([this](const std::string&, bool) -> Result<event::OpenedFile> {
                return event::OpenedFile{"17", ev.Client(), 0};
            });
        session = std::make_shared<sessions::Session>(sessions::Row{.SessID = "0"}, pool);
        conn = *session->GetEventConnFileName("ev17", false);
    }
    std::unique_ptr<emailsender::EmailSender> Sender(std::shared_ptr<tavro::tavrodb::DB> db) {
        return emailsender::NewEmailSender(*tr, std::move(db), nullptr, "bench",
                                           {.templates = [t = templates](event::EventConn&) { return t; }});
    }
    // Waits for the job to end, then returns it. Once the last message is sent only a few changes
    // are left: in memory they take microseconds, so the wait spins, as a yield on a loaded machine
    // hands the processor away for a whole time slice; a database's writes each wait for the server.
    emailsender::JobStatus WaitDone(emailsender::EmailSender& s, const std::string& id) {
        templates->Wait();
        for (;;) {
            const auto jobs = s.StatiByEvent("17");
            for (const auto& j : jobs.value_or(std::vector<emailsender::JobStatus>{})) {
                if (j.ID == id && !j.Running && !j.Finished.IsZero()) return j;
            }
            if (s.HasDatabase()) std::this_thread::yield();
        }
    }

    tavro::event::eventtest::Event ev;
    lib::testsupport::TempDir dir{"emailbench"};
    std::unique_ptr<tavro::translator::Translator> tr;
    std::shared_ptr<const tavro::translator::Translation> translation;
    std::shared_ptr<sessions::ConnectionPool> pool;
    std::shared_ptr<sessions::Session> session;
    std::shared_ptr<event::EventConn> conn;
    std::shared_ptr<FakeTemplates> templates = std::make_shared<FakeTemplates>();
};

World& TheWorld() {
    static World w;
    return w;
}

// ---- memory ------------------------------------------------------------------------------------------

struct Sent {
    std::int64_t processed = 0, ok = 0;
    bool operator==(const Sent&) const = default;
};

// One job in memory from CreateJob to done; returns what it recorded.
std::optional<Sent> MemoryJob(World& w, const std::vector<Preview>& msgs, benchmark::State* state) {
    if (state) state->PauseTiming();
    auto sender = w.Sender(nullptr);
    w.templates->next = &msgs;
    w.templates->Expect(std::int64_t(msgs.size()));
    if (state) state->ResumeTiming();
    auto job = sender->CreateJob(*w.conn, w.session, "Welcome", "", std::nullopt, "en", 0);
    if (!job) return std::nullopt;
    const auto end = w.WaitDone(*sender, job->ID);
    if (state) state->PauseTiming();
    Sent out{end.ProcessedCount, 0};
    const auto results = sender->JobResults(job->ID, 0, *w.conn);
    for (const auto& r : results.value_or(std::vector<emailsender::JobResultsItem>{})) out.ok += r.Response == "OK: 1";
    sender.reset();
    if (state) state->ResumeTiming();
    return out;
}

// The hand loop: every preview sent, its answer kept with the time, the count raised.
struct MessageResult {
    std::chrono::system_clock::time_point sent;
    std::string response;
};
Sent BareLoop(World& w, const std::vector<Preview>& prepared, std::vector<MessageResult>& results) {
    const emailsender::EmailTemplate t{.Name = "Welcome"};
    const std::vector<Preview> msgs = prepared;  // built, as the job builds them
    results.clear();
    Sent out;
    for (const Preview& p : msgs) {
        auto r = w.templates->SendPreview(t, *w.translation, "", "", p);
        results.push_back({std::chrono::system_clock::now(), std::move(*r)});
        ++out.processed;
    }
    for (const auto& r : results) out.ok += r.response == "OK: 1";
    return out;
}

bool SameMemory(benchmark::State& state, World& w, const std::vector<Preview>& msgs) {
    std::vector<MessageResult> results;
    const auto ours = MemoryJob(w, msgs, nullptr);
    const auto bare = BareLoop(w, msgs, results);
    if (!ours || !(*ours == bare) || bare.ok != std::int64_t(msgs.size())) {
        state.SkipWithError("the job and the hand loop sent differently");
        return false;
    }
    return true;
}

void BM_EmailJobMemory(benchmark::State& state) {
    World& w = TheWorld();
    const auto msgs = Messages(state.range(0));
    if (!SameMemory(state, w, msgs)) return;
    for (auto _ : state) benchmark::DoNotOptimize(MemoryJob(w, msgs, &state));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmailJobMemory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSendLoop(benchmark::State& state) {
    World& w = TheWorld();
    const auto msgs = Messages(state.range(0));
    if (!SameMemory(state, w, msgs)) return;
    std::vector<MessageResult> results;
    for (auto _ : state) {
        results = {};
        benchmark::DoNotOptimize(BareLoop(w, msgs, results));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareSendLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- database ----------------------------------------------------------------------------------------

constexpr const char* kJobID = "00000000-0000-4000-8000-000000000017";
// A job of a few messages on which both sides show, before timing, that they record the same.
constexpr const char* kCheckID = "00000000-0000-4000-8000-000000000018";
constexpr std::int64_t kCheckMessages = 50;

// The tables of tavrodb.sql with the paused job of N messages and the check job, made once per size;
// dropped at exit.
struct Tables {
    std::shared_ptr<tavro::tavrodb::DB> db;
    std::string error;
    std::int64_t rows = -1;
    ~Tables() {
        if (db) (void)db->Handle().Exec("DROP TABLE IF EXISTS emailJobs, emailJobMessages");
    }
    // Puts the job back to paused with no message sent.
    bool Reset(const std::string& id) {
        return db->Handle().Exec(
                   "UPDATE emailJobs SET Running=0, Status='paused', ProcessedCount=0, ErrorCount=0, "
                   "Finished=NULL WHERE ID=?",
                   {id}) &&
               db->Handle().Exec("UPDATE emailJobMessages SET Response='' WHERE EmailJobID=?", {id});
    }
    bool AddJob(const std::string& id, std::int64_t n) {
        tavro::tavrodb::EmailJob job;
        job.ID = id;
        job.EventID = "17";
        job.Created = emailsender::Timestamp::Now();
        job.Status = "paused";
        job.TotalCount = n;
        job.EmailTemplateName = "Welcome";
        job.Lang = "en";
        job.Instance = "bench";
        bool ok = bool(db->EmailJobSet(job));
        const auto msgs = Messages(n);
        auto tx = db->Handle().Begin();
        for (std::int64_t i = 0; ok && tx && i < n; ++i) {
            const Preview& p = msgs[std::size_t(i)];
            ok =
                bool(tx->Exec("INSERT INTO emailJobMessages (EmailJobID, MsgIndex, Bib, PID, Message, Response) "
                              "VALUES (?,?,?,?,?,'')",
                              {id, i, p.Bibs->front(), p.PIDs->front(), eventmodel::record::ToJSON(p)}));
        }
        return tx && ok && tx->Commit();
    }
};

std::string Host() { return Server().Address(); }

Tables& SharedTables(std::int64_t n) {
    static Tables t;
    if (t.rows == n || !t.error.empty()) return t;
    if (Server().host.empty()) {
        t.error = lib::testsupport::MissingTestDB(lib::testsupport::TestDB::MariaDB);
        return t;
    }
    TheWorld();
    auto admin = lib::mariadb::New(Host(), Server().user, Server().password, Server().db, true);
    std::ifstream in(ZV_SOURCE_DIR "/tavro/pkg/tavrodb/tavrodb.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    if (!admin || schema.str().empty()) {
        t.error = admin ? ZV_SOURCE_DIR "/tavro/pkg/tavrodb/tavrodb.sql not found" : admin.error().Text();
        return t;
    }
    if (!admin->Exec("DROP TABLE IF EXISTS emailJobs, emailJobMessages") || !admin->Exec(schema.str())) {
        t.error = "cannot make the tables";
        return t;
    }
    admin->Close();
    if (!t.db) {
        auto db = tavro::tavrodb::NewDB(Host(), Server().user, Server().password, Server().db);
        if (!db) {
            t.error = db.error().Text();
            return t;
        }
        t.db = *db;
    }
    if (!t.AddJob(kJobID, n) || !t.AddJob(kCheckID, kCheckMessages)) {
        t.error = "cannot store the jobs";
        return t;
    }
    t.rows = n;
    return t;
}

// What a run left in the tables.
std::optional<Sent> Recorded(Tables& t, const std::string& id) {
    auto job = t.db->EmailJobsGetByID(id);
    auto ok =
        t.db->Handle().QueryRow("SELECT COUNT(*) FROM emailJobMessages WHERE EmailJobID=? AND Response='OK: 1'", {id});
    if (!job || !job->second || !ok) return std::nullopt;
    return Sent{job->first.ProcessedCount, std::get<std::int64_t>(ok->front())};
}

// The paused job resumed and sent to the end.
bool DBJob(World& w, emailsender::EmailSender& sender, const std::string& id, std::int64_t n) {
    w.templates->Expect(n);
    if (sender.Resume(id, *w.conn, w.session)) return false;
    w.WaitDone(sender, id);
    return true;
}

// The four statements of a message, each prepared once on one connection.
class Bare {
public:
    Bare() : conn_(mysql_init(nullptr)) {
        const unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(conn_, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(conn_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        ok_ =
            mysql_real_connect(conn_, Server().host.c_str(), Server().user.c_str(), Server().password.c_str(),
                               Server().db.c_str(), unsigned(std::atoi(Server().port.c_str())), nullptr, 0) != nullptr;
        const char* sql[4] = {
            "SELECT ID, EventID, Created, Finished, ChargeToken, Status, Error, TotalCount, ProcessedCount, "
            "ErrorCount, "
            "Running, EmailTemplateName, Lang, Instance FROM emailJobs WHERE ID=? LIMIT 1",
            "SELECT ID, EmailJobID, MsgIndex, Bib, PID, Message, Sent, Response FROM emailJobMessages "
            "WHERE EmailJobID=? AND MsgIndex=? LIMIT 1",
            "UPDATE emailJobs SET TotalCount=?, ProcessedCount=?, ErrorCount=? WHERE ID=?",
            "UPDATE emailJobMessages SET Response=? WHERE EmailJobID=? AND MsgIndex=?",
        };
        for (int i = 0; ok_ && i < 4; ++i) {
            stmt_[i] = mysql_stmt_init(conn_);
            ok_ = mysql_stmt_prepare(stmt_[i], sql[i], std::strlen(sql[i])) == 0;
        }
    }
    ~Bare() {
        for (auto* s : stmt_) {
            if (s) mysql_stmt_close(s);
        }
        mysql_close(conn_);
    }

    // Sends every message of the job as the loop does: the job read before each, the counts and the
    // result written after.
    bool Run(std::string jobID) {
        if (!ok_) return false;
        unsigned long idLen = jobID.size();
        long long total = 0, processed = 0, errs = 0, index = 0, running = 0;
        for (;;) {
            // 1: the job.
            MYSQL_BIND p[2] = {};
            bindText(p[0], jobID, idLen);
            char texts[8][256];
            unsigned long lens[14] = {};
            my_bool nulls[14] = {};
            MYSQL_TIME times[2] = {};
            MYSQL_BIND r[14] = {};
            const int textCols[8] = {0, 1, 4, 5, 6, 11, 12, 13};
            for (int i = 0; i < 8; ++i) bindOut(r[textCols[i]], MYSQL_TYPE_STRING, texts[i], sizeof texts[i]);
            bindOut(r[2], MYSQL_TYPE_DATETIME, &times[0], sizeof times[0]);
            bindOut(r[3], MYSQL_TYPE_DATETIME, &times[1], sizeof times[1]);
            bindOut(r[7], MYSQL_TYPE_LONGLONG, &total, sizeof total);
            bindOut(r[8], MYSQL_TYPE_LONGLONG, &processed, sizeof processed);
            bindOut(r[9], MYSQL_TYPE_LONGLONG, &errs, sizeof errs);
            bindOut(r[10], MYSQL_TYPE_LONGLONG, &running, sizeof running);
            for (int i = 0; i < 14; ++i) {
                r[i].length = &lens[i];
                r[i].is_null = &nulls[i];
            }
            if (!query(stmt_[0], p, r)) return false;
            index = processed;
            // 2: the message, decoded.
            MYSQL_BIND q[2] = {};
            bindText(q[0], jobID, idLen);
            q[1].buffer_type = MYSQL_TYPE_LONGLONG;
            q[1].buffer = &index;
            long long mid = 0, mindex = 0, bib = 0, pid = 0;
            char mjob[64], message[4096], response[256];
            MYSQL_TIME sent{};
            unsigned long mlens[8] = {};
            my_bool mnulls[8] = {};
            MYSQL_BIND m[8] = {};
            bindOut(m[0], MYSQL_TYPE_LONGLONG, &mid, sizeof mid);
            bindOut(m[1], MYSQL_TYPE_STRING, mjob, sizeof mjob);
            bindOut(m[2], MYSQL_TYPE_LONGLONG, &mindex, sizeof mindex);
            bindOut(m[3], MYSQL_TYPE_LONGLONG, &bib, sizeof bib);
            bindOut(m[4], MYSQL_TYPE_LONGLONG, &pid, sizeof pid);
            bindOut(m[5], MYSQL_TYPE_STRING, message, sizeof message);
            bindOut(m[6], MYSQL_TYPE_DATETIME, &sent, sizeof sent);
            bindOut(m[7], MYSQL_TYPE_STRING, response, sizeof response);
            for (int i = 0; i < 8; ++i) {
                m[i].length = &mlens[i];
                m[i].is_null = &mnulls[i];
            }
            const int got = fetchOne(stmt_[1], q, m);
            if (got < 0) return false;
            if (got == 0) return true;  // no message left
            const auto preview = nlohmann::json::parse(std::string_view(message, mlens[5]));
            auto answer = Answer(preview.value("Email", ""));
            // 3: the counts; 4: the result.
            long long next = index + 1;
            MYSQL_BIND c[4] = {};
            c[0].buffer_type = c[1].buffer_type = c[2].buffer_type = MYSQL_TYPE_LONGLONG;
            c[0].buffer = &total;
            c[1].buffer = &next;
            c[2].buffer = &errs;
            bindText(c[3], jobID, idLen);
            if (!exec(stmt_[2], c)) return false;
            unsigned long ansLen = answer->size();
            MYSQL_BIND s[3] = {};
            bindText(s[0], *answer, ansLen);
            bindText(s[1], jobID, idLen);
            s[2].buffer_type = MYSQL_TYPE_LONGLONG;
            s[2].buffer = &index;
            if (!exec(stmt_[3], s)) return false;
        }
    }

private:
    static void bindText(MYSQL_BIND& b, std::string& s, unsigned long& len) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = s.data();
        b.buffer_length = len;
        b.length = &len;
    }
    static void bindOut(MYSQL_BIND& b, enum_field_types type, void* buf, unsigned long size) {
        b.buffer_type = type;
        b.buffer = buf;
        b.buffer_length = size;
    }
    static bool exec(MYSQL_STMT* st, MYSQL_BIND* params) {
        return mysql_stmt_bind_param(st, params) == 0 && mysql_stmt_execute(st) == 0;
    }
    // 1: a row read; 0: none; -1: an error.
    static int fetchOne(MYSQL_STMT* st, MYSQL_BIND* params, MYSQL_BIND* out) {
        if (!exec(st, params) || mysql_stmt_bind_result(st, out) != 0) return -1;
        const int f = mysql_stmt_fetch(st);
        mysql_stmt_free_result(st);
        if (f == MYSQL_NO_DATA) return 0;
        return f == 0 || f == MYSQL_DATA_TRUNCATED ? 1 : -1;
    }
    static bool query(MYSQL_STMT* st, MYSQL_BIND* params, MYSQL_BIND* out) { return fetchOne(st, params, out) == 1; }

    MYSQL* conn_;
    MYSQL_STMT* stmt_[4] = {};
    bool ok_ = false;
};

bool SameDB(benchmark::State& state, World& w, Tables& t, emailsender::EmailSender& sender, Bare& bare) {
    if (!t.error.empty()) {
        state.SkipWithError(t.error.c_str());
        return false;
    }
    std::optional<Sent> ours, theirs;
    if (t.Reset(kCheckID) && DBJob(w, sender, kCheckID, kCheckMessages)) ours = Recorded(t, kCheckID);
    if (t.Reset(kCheckID) && bare.Run(kCheckID)) theirs = Recorded(t, kCheckID);
    if (!ours || !theirs || !(*ours == *theirs) || theirs->ok != kCheckMessages) {
        state.SkipWithError("the job and the bare statements sent differently");
        return false;
    }
    return true;
}

// After timing: every message of the timed job was sent and recorded.
void CheckAll(benchmark::State& state, Tables& t) {
    const auto got = Recorded(t, kJobID);
    if (!got || got->processed != state.range(0) || got->ok != state.range(0))
        state.SkipWithError("messages left unsent");
}

void BM_EmailJobDB(benchmark::State& state) {
    World& w = TheWorld();
    Tables& t = SharedTables(state.range(0));
    auto sender = w.Sender(t.db);
    Bare bare;
    if (!SameDB(state, w, t, *sender, bare)) return;
    for (auto _ : state) {
        state.PauseTiming();
        t.Reset(kJobID);
        state.ResumeTiming();
        DBJob(w, *sender, kJobID, state.range(0));
    }
    CheckAll(state, t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EmailJobDB)
    ->ArgsProduct({bench::support::Sizes({1000, 10000}, 1000)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_BarePreparedPerMessage(benchmark::State& state) {
    World& w = TheWorld();
    Tables& t = SharedTables(state.range(0));
    auto sender = w.Sender(t.db);
    Bare bare;
    if (!SameDB(state, w, t, *sender, bare)) return;
    for (auto _ : state) {
        state.PauseTiming();
        t.Reset(kJobID);
        state.ResumeTiming();
        benchmark::DoNotOptimize(bare.Run(kJobID));
    }
    CheckAll(state, t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BarePreparedPerMessage)
    ->ArgsProduct({bench::support::Sizes({1000, 10000}, 1000)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
