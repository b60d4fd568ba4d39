// erlang: the quantile function of the Erlang distribution with shape 5 and rate 20 (mean 0.25), as a
// table of 1001 Decimal entries for the probabilities 0, 0.001, ..., 1, built once on first use and only
// read afterwards; a lookup interpolates linearly between neighbouring entries.
//
// The split calculator of version 2 turns the place of a start time inside its start window into a
// pace factor with it:
//
//   Decimal q = erlang::Quantile(Decimal::FromRaw(5000));   // the median, 0.2336
#pragma once

#include <array>
#include <cstddef>

#include "eventmodel/decimal/decimal.h"

namespace qelserver::events::engine::splits::calculatorv2::erlang {

using eventmodel::decimal::Decimal;

inline constexpr std::size_t kEntries = 1001;

// Returns the distribution function at x: 1 - sum over i = 0..4 of e^(-20x) (20x)^i / i!.
double cdf(double x);
// Returns the quantile of probability x by bisection on [0, 1], to 1/10000; 0 for x <= 0, 1 for x >= 1.
Decimal quantileFunction(double x);
// Returns the table: entry k is the quantile of probability k/1000. Safe to read from any thread.
const std::array<Decimal, kEntries>& quantiles();
// Returns the quantile of probability p (clamped to [0, 1]), interpolated between the two entries
// around it; the product with the fraction is truncated to four places.
Decimal Quantile(Decimal p);

}  // namespace qelserver::events::engine::splits::calculatorv2::erlang
