#include "timing/pkg/devices/list/list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lib/testsupport/testsupport.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

namespace timing::devices::list {
namespace {

using types::fakedevice::Device;

std::vector<std::string> names(const std::vector<std::shared_ptr<types::Device>>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d->Name());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(List, ExpiredDevicesAreFoundByNameAndSweptAway) {
    List list({.sweepInterval = {}});
    auto live = std::make_shared<Device>("a");
    auto expired = std::make_shared<Device>("b");
    auto streaming = std::make_shared<Device>("c");
    expired->SetExpired(true);
    streaming->SetExpired(true);
    auto stream = streaming->GetPassingsStream();
    ASSERT_FALSE(stream->Start());
    for (const auto& d : {live, expired, streaming}) list.AddItem(d);

    EXPECT_EQ(names(list.Get()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.GetByName("b"), expired) << "an expired device not swept yet is still found by name";
    EXPECT_EQ(list.GetByName("x"), nullptr);
    EXPECT_TRUE(list.HasStreams());

    list.RemoveExpired();
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(expired->CloseCount(), 1);
    EXPECT_EQ(live->CloseCount() + streaming->CloseCount(), 0);

    ASSERT_FALSE(stream->Close());
    EXPECT_FALSE(list.HasStreams());
    list.RemoveExpired();
    EXPECT_EQ(list.GetByName("c"), nullptr) << "without its stream it expires";
    EXPECT_EQ(streaming->CloseCount(), 1);
}

TEST(List, ASweepKeepsADeviceWhoseStreamStartedAfterItWasJudged) {
    List list({.sweepInterval = {}});
    auto dev = std::make_shared<Device>("a");
    dev->SetExpired(true);
    std::shared_ptr<types::PassingStream> stream;
    dev->SetAfterIsExpired([&] {
        if (stream) return;
        stream = dev->GetPassingsStream();
        ASSERT_FALSE(stream->Start());
    });
    list.AddItem(dev);
    list.RemoveExpired();
    EXPECT_EQ(list.GetByName("a"), dev);
    EXPECT_EQ(dev->CloseCount(), 0);
    dev->SetAfterIsExpired({});
    stream->Close();
}

TEST(List, ReplacingDoesNotCloseAndClosingClosesEverything) {
    auto list = std::make_unique<List>(Options{.sweepInterval = {}});
    auto first = std::make_shared<Device>("a");
    auto second = std::make_shared<Device>("a");
    list->AddItem(first);
    list->AddItem(second);
    EXPECT_EQ(list->GetByName("a"), second);
    EXPECT_EQ(first->CloseCount(), 0);
    list->RemoveItem("a");
    EXPECT_EQ(second->CloseCount(), 0) << "RemoveItem leaves closing to the caller";

    auto kept = std::make_shared<Device>("k");
    list->AddItem(kept);
    list->Close();
    EXPECT_EQ(kept->CloseCount(), 1);
    EXPECT_EQ(list->Count(), 0u);
    auto late = std::make_shared<Device>("late");
    list->AddItem(late);
    EXPECT_EQ(late->CloseCount(), 1) << "a device added to a closed list would never be closed otherwise";
    list.reset();
    EXPECT_EQ(kept->CloseCount(), 1) << "closed once";
}

TEST(List, ThePeriodicSweepRuns) {
    List list({.sweepInterval = std::chrono::milliseconds(1)});
    auto dev = std::make_shared<Device>("a");
    dev->SetExpired(true);
    list.AddItem(dev);
    ASSERT_TRUE(::lib::testsupport::WaitUntil([&] { return dev->CloseCount() == 1; }, "the sweep closing the device"));
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
}  // namespace timing::devices::list
