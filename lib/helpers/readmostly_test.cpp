#include "lib/helpers/readmostly.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace lib::helpers {
namespace {

// Writers change two numbers together; readers on every slot must never see them apart.
TEST(ReadMostlyMutex, ReadersNeverSeeAHalfWrite) {
    ReadMostlyMutex<4> mu;
    long a = 0, b = 0;
    std::atomic<int> torn{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 20; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 5 == 0) {
                    std::unique_lock l(mu);
                    ++a;
                    ++b;
                } else {
                    std::shared_lock l(mu);
                    if (a != b) ++torn;
                }
            }
        });
    }
    threads.clear();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(a, 4 * 2000);
    EXPECT_EQ(ThreadSlot(), ThreadSlot()) << "fixed per thread";
}

}  // namespace
}  // namespace lib::helpers
