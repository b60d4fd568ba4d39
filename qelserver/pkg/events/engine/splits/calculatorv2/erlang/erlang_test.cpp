// The Erlang quantile table: its known entries, its order, and the lookup at the ends and between entries.
#include "qelserver/pkg/events/engine/splits/calculatorv2/erlang/erlang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace qelserver::events::engine::splits::calculatorv2::erlang {
namespace {

TEST(ErlangTest, TableHasTheKnownEntriesAndNeverFalls) {
    const auto& q = quantiles();
    ASSERT_EQ(q.size(), 1001u);
    const std::pair<std::size_t, std::int64_t> known[] = {
        {0, 0},      {1, 370},    {10, 639},   {100, 1216}, {250, 1684},   {500, 2336},
        {750, 3138}, {900, 3997}, {990, 5802}, {999, 7397}, {1000, 10000},
    };
    for (auto [k, raw] : known) EXPECT_EQ(q[k].Raw(), raw) << "entry " << k;
    for (std::size_t k = 1; k < q.size(); ++k) EXPECT_LE(q[k - 1], q[k]) << "entry " << k;
}

TEST(ErlangTest, CdfAndQuantileFunctionAgree) {
    EXPECT_DOUBLE_EQ(cdf(0), 0);
    EXPECT_NEAR(cdf(0.2336), 0.5, 0.001);  // the median
    EXPECT_GT(cdf(1), 0.9999);
    EXPECT_EQ(quantileFunction(-0.5).Raw(), 0);
    EXPECT_EQ(quantileFunction(1).Raw(), 10000);
    EXPECT_EQ(quantileFunction(0.5).Raw(), 2336);
}

TEST(ErlangTest, QuantileClampsAndInterpolates) {
    const auto& q = quantiles();
    auto Q = [](std::int64_t raw) { return Quantile(Decimal::FromRaw(raw)).Raw(); };
    EXPECT_EQ(Q(0), 0);
    EXPECT_EQ(Q(-30000), 0);
    EXPECT_EQ(Q(10000), 10000);
    EXPECT_EQ(Q(25000), 10000);
    EXPECT_EQ(Q(5000), q[500].Raw());
    // Half way between entries 0 and 1: 0 + 370 × 0.5.
    EXPECT_EQ(Q(5), 185);
    // 0.0003: 370 × 0.3 = 111; 0.0507: entry 50 + (entry 51 - entry 50) × 0.7, truncated.
    EXPECT_EQ(Q(3), 111);
    EXPECT_EQ(Q(507), q[50].Raw() + (q[51].Raw() - q[50].Raw()) * 7 / 10);
    // Between entry 999 and the 1 of the top entry: far above entry 999.
    EXPECT_EQ(Q(9995), 7397 + (10000 - 7397) / 2);
}

}  // namespace
}  // namespace qelserver::events::engine::splits::calculatorv2::erlang
