#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "lib/helpers/logwriter/logwriter.h"
#include "lib/testsupport/testsupport.h"

namespace lib::helpers::logwriter {
namespace {

using namespace std::chrono_literals;

// Keeps each write apart.
class Writes final : public lib::log::ByteSink {
public:
    lib::log::errors::Result<void> Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        writes_.emplace_back(data);
        return {};
    }
    std::vector<std::string> Get() {
        std::lock_guard lock(mu_);
        return writes_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> writes_;
};

TEST(BufferedLogWriter, FewRecordsWaitForTheirDeadlineAThousandGoAtOnce) {
    auto sink = std::make_shared<Writes>();
    BufferedLogWriter w(sink, 300ms);
    for (int i = 0; i < 999; ++i) w.Write("x\n");
    EXPECT_TRUE(sink->Get().empty());
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !sink->Get().empty(); }, "the deadline write"));
    ASSERT_EQ(sink->Get().size(), 1u);
    EXPECT_EQ(sink->Get()[0].size(), 999u * 2);

    auto slow = std::make_shared<Writes>();
    BufferedLogWriter batch(slow, 1h);
    for (int i = 0; i < 1000; ++i) batch.Write("y");
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return !slow->Get().empty(); }, "the write of 1000"));
    EXPECT_EQ(slow->Get()[0], std::string(1000, 'y'));
}

TEST(BufferedLogWriter, ATrickleIsWrittenWithoutWaitingForAThousand) {
    auto sink = std::make_shared<Writes>();
    BufferedLogWriter w(sink, 200ms);
    // One record every 50 ms for over a second: the pauses never reach 200 ms.
    for (int i = 0; i < 24; ++i) {
        w.Write("t");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(sink->Get().size(), 2u);
}

TEST(BufferedLogWriter, CloseWritesWhatIsGathered) {
    auto sink = std::make_shared<Writes>();
    BufferedLogWriter w(sink, 1h);
    for (int i = 0; i < 5; ++i) w.Write("c");
    w.Close();
    EXPECT_EQ(sink->Get(), std::vector<std::string>{"ccccc"});
    w.Write("after");  // goes to the target directly
    EXPECT_EQ(sink->Get().back(), "after");
}

}  // namespace
}  // namespace lib::helpers::logwriter
