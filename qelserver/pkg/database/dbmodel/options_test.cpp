#include "qelserver/pkg/database/dbmodel/dbmodel.h"

#include <gtest/gtest.h>

namespace qelserver::database::dbmodel {
namespace {

TEST(Options, NoOptionLeavesEverythingZero) {
    const auto h = Apply<HistoryOptions>(std::vector<HistoryOption>{});
    EXPECT_FALSE(h.PIDFilter || h.LimitFilter || h.OrderByFilter);
    const auto p = Apply<ParticipantUpdateOptions>(std::vector<ParticipantUpdateOption>{});
    EXPECT_FALSE(p.UpdateBib || p.UpdateLanguage || p.UpdateState2);
}

TEST(Options, TheLaterOfTwoOptionsOfOneKindWins) {
    const auto h = Apply<HistoryOptions>(std::vector<HistoryOption>{
        HistoryOptionWithPID({1, 2}), HistoryOptionWithLimit(10), HistoryOptionWithPID({3})});
    EXPECT_TRUE(h.PIDFilter);
    EXPECT_EQ(h.PID, (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(h.LimitFilter);
    EXPECT_EQ(h.Limit, 10);
    EXPECT_FALSE(h.IDFilter);
}

TEST(Options, RawDataReceivedSetLimitAndSortOrder) {
    const auto onlyFlag = Apply<RawDataOptions>(std::vector<RawDataOption>{RawDataOptionWithReceivedSet()});
    EXPECT_TRUE(onlyFlag.ReceivedSetFilter);
    EXPECT_FALSE(onlyFlag.LimitFilter || onlyFlag.SortOrderFilter || onlyFlag.IDFilter);

    const auto o = Apply<RawDataOptions>(std::vector<RawDataOption>{
        RawDataOptionWithLimit(20, 5), RawDataOptionWithSortOrder(RawDataSortOrder::UTCTime, true),
        RawDataOptionWithInvalid(false), RawDataOptionWithLoopID({1, 255})});
    EXPECT_TRUE(o.LimitFilter);
    EXPECT_EQ(o.LimitStart, 20u);
    EXPECT_EQ(o.LimitOffset, 5u);
    EXPECT_TRUE(o.SortOrderFilter);
    EXPECT_EQ(static_cast<int>(o.SortOrder), 27);
    EXPECT_TRUE(o.SortDirectionReverse);
    EXPECT_TRUE(o.InvalidFilter);  // a false value still applies
    EXPECT_FALSE(o.Invalid);
    EXPECT_EQ(o.LoopID, (std::vector<std::uint8_t>{1, 255}));
}

TEST(Options, ParticipantUpdateSetsValueAndItsFlagOnly) {
    const auto p = Apply<ParticipantUpdateOptions>(
        std::vector<ParticipantUpdateOption>{ParticipantUpdateBib(7), ParticipantUpdateState2("Bavaria"),
                                             ParticipantUpdatePaidEntryFee(eventmodel::decimal::FromInt(12))});
    EXPECT_TRUE(p.UpdateBib);
    EXPECT_EQ(p.Bib, 7);
    EXPECT_TRUE(p.UpdateState2);
    EXPECT_EQ(p.State2, "Bavaria");
    EXPECT_TRUE(p.UpdatePaidEntryFee);
    EXPECT_EQ(p.PaidEntryFee, eventmodel::decimal::FromInt(12));
    EXPECT_FALSE(p.UpdateLastname || p.UpdateContest);
    EXPECT_EQ(p.ID, 0);
}

}  // namespace
}  // namespace qelserver::database::dbmodel
