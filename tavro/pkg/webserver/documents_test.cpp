#include "tavro/pkg/webserver/documents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/testsupport/testsupport.h"

namespace tavro::webserver {
namespace {

TEST(DocumentSlots, AtMostTheBoundRunAndWaitersLeaveWithTheirClient) {
    DocumentSlots slots(2);
    auto a = slots.Acquire({});
    auto b = slots.Acquire({});
    ASSERT_TRUE(a && b);
    std::atomic<int> got{0};
    std::stop_source leaves;
    lib::testsupport::Threads waiters;
    waiters.Start([&] {
        if (auto held = slots.Acquire({})) ++got;
    });
    waiters.Start([&] {
        if (slots.Acquire(leaves.get_token())) got += 100;  // its client leaves before any slot frees
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(got.load(), 0) << "both wait while the two slots are held";
    leaves.request_stop();
    { DocumentSlots::Held gone = std::move(a); }
    waiters.Join();
    EXPECT_EQ(got.load(), 1) << "the freed slot went to the waiter whose client stayed";
    EXPECT_EQ(slots.InUse(), 1u);
    std::stop_source left;
    left.request_stop();
    EXPECT_FALSE(slots.Acquire(left.get_token())) << "a client already gone takes no slot, even a free one";
    EXPECT_EQ(DocumentSlots(0).Acquire({}).operator bool(), true) << "a bound of 0 is one";
}

TEST(DocumentSlots, PastTheQueueADocumentIsRefusedAtOnce) {
    DocumentSlots slots(1, 1);
    auto running = slots.Acquire({});
    ASSERT_TRUE(running);
    std::stop_source leaves;
    lib::testsupport::Threads waiter;
    waiter.Start([&] { EXPECT_FALSE(slots.Acquire(leaves.get_token())); });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return slots.Waiting() == 1; }, "the waiter queued"));
    const auto refused = slots.Acquire({});
    EXPECT_FALSE(refused);
    EXPECT_TRUE(refused.Full()) << "the queue holds its one";
    leaves.request_stop();
    waiter.Join();
    EXPECT_EQ(slots.Waiting(), 0u) << "a waiter that left frees its place in the queue";
    { DocumentSlots::Held gone = std::move(running); }
    const auto next = slots.Acquire({});
    EXPECT_TRUE(next);
    EXPECT_FALSE(next.Full());
    EXPECT_TRUE(DocumentSlots(1, 0).Acquire({})) << "a free slot needs no place in the queue";
}

}  // namespace
}  // namespace tavro::webserver
