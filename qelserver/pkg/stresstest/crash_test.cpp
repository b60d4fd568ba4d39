// The event server killed (SIGKILL) at random moments while clients stream write jobs (settings saved,
// the fields of two participants saved in one job, batches of passings added), many times over on one
// event file. After each kill the file must pass SQLite's integrity check, hold every write whose
// answer a client had received (and nothing that was never sent), hold no job in part, and open again
// in a new server, whose lock file takes over the dead one's. ZV_CRASH_KILLS sets the number of kills.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "qelserver/pkg/stresstest/serverchild.h"

namespace qelserver::stresstest {
namespace {

constexpr int kWriters = 4;
constexpr int kBatch = 3;  // passings in one "times/add" job
// The participants whose fields one "part/savefields" job sets, all to the same count.
constexpr std::array<std::int64_t, 2> kSavedBibs{9001, 9002};

std::string writerKey(int w) { return "CrashWriter" + std::to_string(w); }

// The file as it is on disk after the kill, read with the sqlite3 C API.
struct OnDisk {
    std::string integrity;
    std::array<std::optional<std::int64_t>, kWriters> values{};
    bool rawDataRead = false;
    std::map<std::int64_t, int> batches;                       // passings per batch number
    std::map<std::int64_t, std::array<std::string, 2>> saved;  // Lastname and City by bib of kSavedBibs
};

// The fields of one participant save: every field of every participant of kSavedBibs holds the count.
std::string participantSave(std::int64_t count) {
    const std::string v = "\"" + std::to_string(count) + "\"";
    std::string body = "[";
    for (const std::int64_t bib : kSavedBibs)
        body.append(body.size() > 1 ? "," : "")
            .append(R"({"Bib":)" + std::to_string(bib) + R"(,"Lastname":)" + v + R"(,"City":)" + v + "}");
    return body + "]";
}

// The passings of batch b are the bibs b*kBatch ... b*kBatch+kBatch-1, each at 3600 s + bib.
std::int64_t batchOfTime(std::int64_t rawTime) { return (rawTime / 10000 - 3600) / kBatch; }

OnDisk readFile(const std::string& path) {
    OnDisk out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        out.integrity = std::string("open: ") + sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            if (!out.integrity.empty()) out.integrity += "\n";
            out.integrity += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db, "SELECT Value FROM settings WHERE Name = ? AND ForeignID = 0", -1, &st, nullptr) ==
        SQLITE_OK) {
        for (int w = 0; w < kWriters; ++w) {
            const std::string key = writerKey(w);
            sqlite3_reset(st);
            sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(st) == SQLITE_ROW) out.values[w] = sqlite3_column_int64(st, 0);
        }
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db, "SELECT Bib, Lastname, City FROM participants WHERE Bib IN (?, ?)", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_int64(st, 1, kSavedBibs[0]);
        sqlite3_bind_int64(st, 2, kSavedBibs[1]);
        while (sqlite3_step(st) == SQLITE_ROW)
            out.saved[sqlite3_column_int64(st, 0)] = {reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                                                      reinterpret_cast<const char*>(sqlite3_column_text(st, 2))};
    }
    sqlite3_finalize(st);
    if (sqlite3_prepare_v2(db, "SELECT Time FROM rawdata", -1, &st, nullptr) == SQLITE_OK) {
        out.rawDataRead = true;
        while (sqlite3_step(st) == SQLITE_ROW) ++out.batches[batchOfTime(sqlite3_column_int64(st, 0))];
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

TEST(CrashTest, KilledInTheMiddleOfWrites) {
    const int kills = EnvInt("ZV_CRASH_KILLS", 3);
    const unsigned seed = std::random_device{}();
    std::cout << "crash test: " << kills << " kills, seed " << seed << "\n";
    std::mt19937 rng(seed);
    lib::testsupport::TempDir dir{"crash"};
    const std::string file = dir.File("crash.qel");

    // Per writer: the value the file holds after the last kill (none before its first save), and the
    // last value ever sent (values only grow, so one that was never sent cannot be in the file).
    std::array<std::optional<std::int64_t>, kWriters> inFile{};
    std::array<std::int64_t, kWriters> lastSent{};
    std::int64_t answered = 0;
    // Batches of passings: every one answered so far, and the last number sent. A batch in flight at a
    // kill may be lost; its number is not used again, so each number names one batch.
    std::vector<std::int64_t> batchesAcked;
    std::int64_t batchesSent = 0;
    std::size_t batchesInFile = 0;
    bool passingsServed = true;
    // Participant saves, counted like the settings: the count in the file and the last one sent.
    std::int64_t savedInFile = 0, savesSent = 0;

    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        ServerChild server(dir.Path());
        ASSERT_TRUE(server.WaitListening());
        {
            auto admin = Connect(server.Port(), "crash admin");
            ASSERT_TRUE(admin);
            auto opened = round == 0 ? admin->FileNew(file, false) : admin->FileOpenByFileName(file);
            ASSERT_TRUE(opened) << opened.error().Text();
            // The server reads what the file held after the kill.
            for (int w = 0; round > 0 && w < kWriters; ++w) {
                auto v = Text(admin->Exec("settings/getsetting?name=" + writerKey(w), {}));
                ASSERT_TRUE(v) << v.error().Text();
                EXPECT_EQ(*v, inFile[w] ? std::to_string(*inFile[w]) : std::string()) << writerKey(w);
            }
        }

        std::array<std::atomic<std::int64_t>, kWriters> acked{};
        std::array<std::atomic<std::int64_t>, kWriters> sent{};
        std::atomic<int> ackCount{0};
        for (int w = 0; w < kWriters; ++w) acked[w] = inFile[w].value_or(0), sent[w] = lastSent[w];
        std::atomic<std::int64_t> batchesNow{batchesSent};
        std::atomic<std::int64_t> saveAcked{savedInFile}, saveSent{savesSent};
        {
            lib::testsupport::Threads writers;
            for (int w = 0; w < kWriters; ++w) {
                writers.Start([&, w](std::stop_token st) {
                    auto conn = Connect(server.Port(), "crash writer " + std::to_string(w));
                    if (!conn || !conn->FileOpenByFileName(file)) return;
                    while (!st.stop_requested()) {
                        const std::int64_t value = sent[w] + 1;
                        sent[w] = value;
                        // A short wait for the answer: a job in flight when the server dies is never answered.
                        auto a = conn->ExecCommandWithTimeout(
                            21, 1,
                            {"settings/savesetting?name=" + writerKey(w) + "&value=" + std::to_string(value), "1"}, {},
                            std::chrono::seconds(3));
                        if (!a || a->Result < 0) return;  // the server is gone
                        acked[w] = value;
                        ++ackCount;
                    }
                });
            }
            writers.Start([&](std::stop_token st) {
                auto conn = Connect(server.Port(), "crash participants");
                if (!conn || !conn->FileOpenByFileName(file)) return;
                while (!st.stop_requested()) {
                    const std::int64_t count = saveSent + 1;
                    saveSent = count;
                    auto a = conn->ExecCommandWithTimeout(21, 1, {"part/savefields", "1"}, participantSave(count),
                                                          std::chrono::seconds(3));
                    if (!a || a->Result < 0) return;
                    saveAcked = count;
                    ++ackCount;
                }
            });
            writers.Start([&](std::stop_token st) {
                auto conn = Connect(server.Port(), "crash passings");
                if (!conn || !conn->FileOpenByFileName(file)) return;
                while (!st.stop_requested()) {
                    const std::int64_t batch = batchesNow + 1;
                    std::string body = "[";
                    for (int i = 0; i < kBatch; ++i) {
                        const std::int64_t bib = batch * kBatch + i;
                        body += (i ? "," : "") + std::string(R"({"Bib":)") + std::to_string(bib) +
                                R"(,"TimingPoint":"Finish","Time":)" + std::to_string(3600 + bib) + "}";
                    }
                    body += "]";
                    batchesNow = batch;
                    auto a = conn->ExecCommandWithTimeout(21, 1, {"times/add", "1"}, body, std::chrono::seconds(3));
                    if (!a) return;
                    if (a->Result < 0) {
                        auto text = a->Data ? lib::qelbase::qelconn::ReadAll(*a->Data) : std::string();
                        if (text && text->find("not implemented") != std::string::npos) passingsServed = false;
                        return;
                    }
                    batchesAcked.push_back(batch);  // read after the writers have ended
                    ++ackCount;
                }
            });
            // A random moment: after some answers, then a little later still.
            const int answers = 1 + int(rng() % 120);
            ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ackCount >= answers; }, "write answers"));
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
            server.Kill();
            writers.Join();
            answered += ackCount;
        }

        const OnDisk disk = readFile(file);
        ASSERT_EQ(disk.integrity, "ok");
        for (int w = 0; w < kWriters; ++w) {
            // Every answered write is there; at most the one in flight at the kill came on top.
            const std::int64_t value = disk.values[w].value_or(0);
            EXPECT_GE(value, acked[w].load()) << writerKey(w) << ": an answered write was lost";
            EXPECT_LE(value, sent[w].load()) << writerKey(w) << ": a value that was never sent";
            inFile[w] = disk.values[w];
            lastSent[w] = sent[w];
        }
        // One save sets both participants' fields: all hold one count, or none of them was ever saved.
        std::int64_t saved = 0;
        if (!disk.saved.empty()) {
            ASSERT_EQ(disk.saved.size(), kSavedBibs.size()) << "a participant save in part";
            const std::string first = disk.saved.begin()->second[0];
            for (const auto& [bib, fields] : disk.saved)
                for (const std::string& f : fields)
                    EXPECT_EQ(f, first) << "bib " << bib << ": a participant save in part";
            saved = std::atoll(first.c_str());
        }
        EXPECT_GE(saved, saveAcked.load()) << "an answered participant save was lost";
        EXPECT_LE(saved, saveSent.load()) << "a participant save that was never sent";
        savedInFile = saved;
        savesSent = saveSent;
        // A batch is one write job: its passings are all in the file or none is.
        ASSERT_TRUE(disk.rawDataRead) << "no passings table";
        for (const auto& [batch, n] : disk.batches) {
            EXPECT_EQ(n, kBatch) << "batch " << batch << " of passings in part";
            EXPECT_TRUE(batch >= 1 && batch <= batchesNow.load()) << "batch " << batch << " was never sent";
        }
        for (const std::int64_t batch : batchesAcked)
            EXPECT_TRUE(disk.batches.contains(batch)) << "answered batch " << batch << " of passings was lost";
        batchesInFile = disk.batches.size();
        batchesSent = batchesNow;
    }
    if (!passingsServed) std::cout << "crash test: this build does not add passings yet; only settings were written\n";
    std::cout << "crash test: " << answered << " answered writes over " << kills << " kills, all in the file; "
              << batchesInFile << " batches of passings and " << savedInFile << " participant saves in the file\n";
}

}  // namespace
}  // namespace qelserver::stresstest
