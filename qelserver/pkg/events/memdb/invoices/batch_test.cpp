#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::memdb::invoices {
namespace {

class BatchTest : public entitytable::TestEvent<> {
protected:
    // Stores an invoice of the participant with one line per amount.
    void Store(Invoices& t, std::string number, std::int64_t pid, std::vector<std::int64_t> amounts) {
        Invoice inv;
        inv.Number = std::move(number);
        inv.PID = pid;
        inv.Date = eventmodel::date::New(2026, 5, 1);
        std::vector<SourceItem> items;
        for (std::int64_t a : amounts) {
            items.push_back(SourceItem{
                .PID = pid, .EntryFeeID = 1, .EntryFeeName = "Entry", .Amount = eventmodel::decimal::FromInt(a)});
        }
        auto id = t.Add(std::move(inv), std::move(items));
        ASSERT_TRUE(id) << id.error().Text();
    }
};

TEST_F(BatchTest, SourceItemsOfManyParticipantsAreThoseOfEachOne) {
    Invoices t(db(), aug(), clock());
    Store(t, "R-1", 5, {10, 4});
    Store(t, "R-2", 7, {3});
    Store(t, "R-3", 5, {2});
    const std::vector<std::int64_t> pids{7, 5, 99, 5, 7};  // an unknown one and repeats
    auto many = t.GetSourceItemsByPIDs(pids);
    ASSERT_TRUE(many) << many.error().Text();
    ASSERT_EQ(many->size(), pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(pids[i]);
        auto one = t.GetSourceItemsByPID(pids[i]);
        ASSERT_TRUE(one);
        ASSERT_EQ((*many)[i].size(), one->size());
        for (std::size_t j = 0; j < one->size(); ++j) EXPECT_EQ((*many)[i][j].get(), (*one)[j].get());
    }
    EXPECT_EQ((*many)[0].size(), 1u);
    EXPECT_EQ((*many)[1].size(), 3u);
    EXPECT_TRUE((*many)[2].empty());
    auto none = t.GetSourceItemsByPIDs({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(BatchTest, NumbersInARowAreTheChainOfNextNumber) {
    Invoices t(db(), aug(), clock());
    Store(t, "R-011", 1, {1});
    Store(t, "R-013", 1, {1});
    Store(t, "R-100", 1, {1});
    struct Case {
        const char* number;
        bool following;
        std::size_t count;
        std::vector<std::string> want;  // empty with error set: the error
        const char* error;
    } cases[] = {
        {"R-010", false, 4, {"R-010", "R-012", "R-014", "R-015"}, nullptr},  // held numbers left out
        {"R-011", false, 2, {"R-012", "R-014"}, nullptr},
        {"R-010", true, 2, {"R-012", "R-014"}, nullptr},
        {"R-098", false, 3, {"R-098", "R-099", "R-101"}, nullptr},  // past the width, R-100 held
        {"9", false, 2, {"9", "10"}, nullptr},
        {"R-0199", false, 2, {"R-0199", "R-0200"}, nullptr},
        {"R-999999999999999998",
         false,
         3,
         {"R-999999999999999998", "R-999999999999999999", "R-1000000000000000000"},
         nullptr},
        {"R-00000000000000000000008",
         false,
         3,
         {"R-00000000000000000000008", "R-00000000000000000000009", "R-00000000000000000000010"},
         nullptr},
        {"FREE", false, 1, {"FREE"}, nullptr},
        {"FREE", false, 2, {}, "invalid invoice number format"},
        {"FREE", true, 1, {}, "invalid invoice number format"},
        {"R-9223372036854775806", false, 2, {"R-9223372036854775806", "R-9223372036854775807"}, nullptr},
        {"R-9223372036854775806", false, 3, {}, "invalid numeric part"},
        {"R-1", false, 0, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + (c.following ? " following " : " ") + std::to_string(c.count));
        auto got = t.NextNumbers(c.number, c.following, c.count);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.error);
            EXPECT_EQ(lib::log::errors::No(got.error()), -400);
            continue;
        }
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(*got, c.want);
        // The same as asking one number at a time.
        std::vector<std::string> oneByOne;
        for (std::size_t i = 0; i < c.count; ++i) {
            auto n = i == 0 ? t.NextNumber(c.number, c.following) : t.NextNumber(oneByOne.back(), true);
            ASSERT_TRUE(n);
            oneByOne.push_back(*n);
        }
        EXPECT_EQ(*got, oneByOne);
    }
}

}  // namespace
}  // namespace qelserver::events::memdb::invoices
