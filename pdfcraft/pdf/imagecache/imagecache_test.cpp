#include "pdfcraft/pdf/imagecache/imagecache.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pdfcraft::pdf::imagecache {

struct CacheTestAccess {
    // Plants an entry under the key of `source` as if other bytes of the same length had that hash.
    static void Forge(ImageCache& c, std::string_view source, Item item) {
        item.size = std::int64_t(item.Data->size());
        ImageCache::Entry e{item, source.size(), {}};
        e.sha.fill(0xab);
        c.items_[XXH64(source.data(), source.size(), 0)] = e;
        c.curSize_ += item.size;
    }
};

namespace {

Conversion Counting(int& calls, std::size_t bytes, std::string_view model = types::kDeviceRGB) {
    return [&calls, bytes, model](std::string_view) -> Result<Item> {
        ++calls;
        return Item{std::make_shared<const std::string>(bytes, 'd'), nullptr, types::ColorSpaceFamily(model), 0};
    };
}

TEST(ImageCache, HitsMissesAndErrors) {
    auto cache = New(100);
    int calls = 0;
    auto a = cache->Process("picture a", Counting(calls, 10));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 10);
    auto again = cache->Process("picture a", Counting(calls, 10));
    ASSERT_TRUE(again);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(again->Data, a->Data);

    auto failing = [&](std::string_view) -> Result<Item> {
        ++calls;
        return std::unexpected(lib::log::errors::New("bad picture"));
    };
    EXPECT_EQ(cache->Process("broken", failing).error().Text(), "bad picture");
    EXPECT_EQ(cache->Process("broken", failing).error().Text(), "bad picture");
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(cache->Len(), 1u);
    EXPECT_EQ(cache->CurSize(), 10);
}

TEST(ImageCache, Budget) {
    auto cache = New(100);
    int calls = 0;
    // Larger than the whole budget: returned, not kept.
    auto big = cache->Process("big", Counting(calls, 101));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->Data->size(), 101u);
    EXPECT_EQ(cache->Len(), 0u);
    EXPECT_EQ(cache->CurSize(), 0);
    // Exactly at the budget nothing goes; one byte more removes until within it.
    ASSERT_TRUE(cache->Process("x", Counting(calls, 60)));
    ASSERT_TRUE(cache->Process("y", Counting(calls, 40)));
    EXPECT_EQ(cache->CurSize(), 100);
    EXPECT_EQ(cache->Len(), 2u);
    ASSERT_TRUE(cache->Process("z", Counting(calls, 1)));
    EXPECT_LE(cache->CurSize(), 100);
    EXPECT_LT(cache->Len(), 3u);
}

TEST(ImageCache, ForgedHashConvertsAnew) {
    auto cache = New(1000);
    CacheTestAccess::Forge(
        *cache, "real picture",
        Item{std::make_shared<const std::string>("foreign"), nullptr, types::ColorSpaceFamily(types::kDeviceGray), 0});
    int calls = 0;
    auto item = cache->Process("real picture", Counting(calls, 5));
    ASSERT_TRUE(item);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*item->Data, "ddddd");
    EXPECT_EQ(cache->CurSize(), 5);  // the forged entry was replaced, counted once
    ASSERT_TRUE(cache->Process("real picture", Counting(calls, 5)));
    EXPECT_EQ(calls, 1);
}

TEST(ImageCache, ConcurrentSameBytesCountOnce) {
    auto cache = New(1 << 20);
    std::atomic<int> calls = 0;
    std::vector<std::jthread> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                auto r = cache->Process("shared", [&](std::string_view) -> Result<Item> {
                    ++calls;
                    return Item{std::make_shared<const std::string>(7, 'x'),
                                std::make_shared<const std::string>(3, 'm'), types::ColorSpaceFamily(types::kDeviceRGB),
                                0};
                });
                ASSERT_TRUE(r);
            }
        });
    tasks.clear();
    EXPECT_GE(calls.load(), 1);
    EXPECT_EQ(cache->Len(), 1u);
    EXPECT_EQ(cache->CurSize(), 10);
}

}  // namespace
}  // namespace pdfcraft::pdf::imagecache
