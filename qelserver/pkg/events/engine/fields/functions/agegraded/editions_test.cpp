#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <set>
#include <string>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine::fields::functions::agegraded {
namespace {

// The folder the tables are read from, given back at the end.
struct RestoreDir {
    std::string saved = server::config::workingDir;
    ~RestoreDir() { server::config::workingDir = saved; }
};

// What one edition answers over the fixture's files, where the editions differ.
struct EditionCase {
    int year;
    double womenOC;          // OC(10000, "F")
    double womenFactor;      // Factor(10000, "f", 45)
    bool womenFileMissing;   // the fixture lacks "AgeGraded<year>F.csv"
    std::string notLoaded;   // what the log says of a file it could not load
    double otherSexFactor;   // Factor(10000, "" or "x", 45): the edition's sex rule
    double farColumnFactor;  // Factor(1'500'000, "m", 45): the edition's bound
};

void PrintTo(const EditionCase& c, std::ostream* os) { *os << "edition " << c.year; }

const EditionCase kCases[] = {
    // Only "M" and "F" find a table; a column 1,490 km away is still taken.
    {2015, 1800, 0.86, false, "cound not load ", 0, 0.92},
    // Any sex but "F" finds the men's table; a column 1,490 km away is past the bound. The women's
    // file is missing from the fixture: women's lookups give 0 and say so once.
    {2020, 0, 0, true, "could not load ", 0.91, 0},
    {2025, 1800, 0.86, false, "could not load ", 0.91, 0},
};

class AgeGradedEdition : public testing::TestWithParam<EditionCase> {};

// One case per edition: its tables are read once per process, at the first lookup made there.
TEST_P(AgeGradedEdition, LoadsOnceOnFirstUseFromManyThreads) {
    const EditionCase& c = GetParam();
    RestoreDir restoreDir;
    const Edition& edition = Values(c.year);
    server::config::workingDir = "testdata";
    lib::testsupport::CapturedLog log(lib::log::Level::Info);
    std::array<double, 8> seen{};
    {
        lib::testsupport::Gate gate;
        lib::testsupport::Threads threads;
        std::atomic<int> ready = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.Start([&, i](std::stop_token st) {
                ++ready;
                gate.Wait(st);
                seen[i] = edition.Factor(10000, "M", 45);
            });
        }
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return ready == 8; }, "the threads at the gate"));
        gate.Open();
        threads.Join();
    }
    for (double f : seen) EXPECT_DOUBLE_EQ(f, 0.91);

    EXPECT_DOUBLE_EQ(edition.OC(10000, "F"), c.womenOC);
    EXPECT_DOUBLE_EQ(edition.Factor(10000, "f", 45), c.womenFactor);
    // A repeat of the test in the same process finds the tables loaded: nothing is said again.
    static std::set<int> loaded;
    const bool first = loaded.insert(c.year).second;
    const std::string file = "AgeGraded" + std::to_string(c.year);
    EXPECT_EQ(log.sink->Count(c.notLoaded + file + "F.csv"), c.womenFileMissing && first ? 1u : 0u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count(c.notLoaded + file + "M.csv"), 0u) << log.sink->Text();

    // The edition's own sex rule and bound; equal gaps go to the first column.
    EXPECT_DOUBLE_EQ(edition.Factor(10000, "", 45), c.otherSexFactor);
    EXPECT_DOUBLE_EQ(edition.Factor(10000, "x", 45), c.otherSexFactor);
    EXPECT_DOUBLE_EQ(edition.Factor(1'500'000, "m", 45), c.farColumnFactor);
    EXPECT_DOUBLE_EQ(edition.Factor(7500, "M", 45), 0.9);
    EXPECT_EQ(edition.OC(42195, "M"), 7380);
    EXPECT_DOUBLE_EQ(edition.Level(20'000'000, 10000, "M", 45), 1620.0 / 2000.0 / 0.91);
    EXPECT_EQ(edition.Level(20'000'000, 10000, "M", 101), 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, AgeGradedEdition, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EditionCase>& info) {
                             return std::to_string(info.param.year);
                         });

}  // namespace
}  // namespace qelserver::events::engine::fields::functions::agegraded
