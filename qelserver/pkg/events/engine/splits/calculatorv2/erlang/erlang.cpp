#include "qelserver/pkg/events/engine/splits/calculatorv2/erlang/erlang.h"

#include <cmath>

namespace qelserver::events::engine::splits::calculatorv2::erlang {

namespace {

constexpr double kE = 2.718281828459045;
constexpr double kRate = 20;
constexpr int kMaxSteps = 50;
constexpr double kTolerance = 0.0001;

std::array<Decimal, kEntries> buildTable() {
    std::array<Decimal, kEntries> table{};
    for (std::size_t k = 0; k < kEntries; ++k) table[k] = quantileFunction(static_cast<double>(10 * k) / 10000.0);
    return table;
}

}  // namespace

double cdf(double x) {
    const double lx = kRate * x;
    const double decay = std::pow(kE, -lx);
    double sum = 0;
    double factorial = 1;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) factorial *= i;
        sum += decay * std::pow(lx, i) / factorial;
    }
    return 1 - sum;
}

Decimal quantileFunction(double x) {
    if (x <= 0) return Decimal{};
    if (x >= 1) return Decimal::FromRaw(Decimal::kUnit);
    double low = 0, high = 1, mid = 0;
    for (int steps = 0;; ++steps) {
        mid = (low + high) / 2;
        if (steps >= kMaxSteps || high - low <= kTolerance) break;
        if (cdf(mid) < x) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return Decimal::FromRaw(static_cast<std::int64_t>(std::nearbyint(mid * 10000)));
}

const std::array<Decimal, kEntries>& quantiles() {
    static const std::array<Decimal, kEntries> table = buildTable();
    return table;
}

Decimal Quantile(Decimal p) {
    const auto& q = quantiles();
    const std::int64_t raw = p.Raw();
    if (raw <= 0) return q.front();
    if (raw >= Decimal::kUnit) return q.back();
    const auto k = static_cast<std::size_t>(raw / 10);
    const Decimal f = Decimal::FromRaw((raw - static_cast<std::int64_t>(10 * k)) * 1000);
    return q[k] + (q[k + 1] - q[k]).Mult(f);
}

}  // namespace qelserver::events::engine::splits::calculatorv2::erlang
