#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lib/helpers/text.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::fields::functions::agegraded {

namespace {

std::vector<std::string_view> cellsOf(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(';', from);
        out.push_back(line.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

// A whole decimal integer with an optional sign; anything else is 0.
std::int64_t intCell(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() ? v : 0;
}

// A number with a point as decimal separator; anything else (a comma included) is 0.
double floatCell(std::string_view s) {
    if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-') s.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() && !s.empty() ? v : 0;
}

// |a - b| without overflow, capped at the largest 64-bit value.
std::uint64_t gapOf(std::int64_t a, std::int64_t b) {
    __extension__ typedef __int128 Wide;
    const Wide d = static_cast<Wide>(a) - static_cast<Wide>(b);
    const Wide m = d < 0 ? -d : d;
    return m > static_cast<Wide>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(m);
}

}  // namespace

Table ParseTable(std::string_view text, std::string& problems) {
    problems.clear();
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r') clean.push_back(c);
    }
    std::vector<std::string_view> lines;
    {
        const std::string_view all(clean);
        std::size_t from = 0;
        for (;;) {
            const std::size_t at = all.find('\n', from);
            lines.push_back(all.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
            if (at == std::string_view::npos) break;
            from = at + 1;
        }
    }
    Table table;
    if (lines.size() < 2) return table;
    const auto header = cellsOf(lines[0]);
    const auto standards = cellsOf(lines[1]);
    const std::size_t n = header.size() - 1;
    table.resize(n);
    for (std::size_t k = 1; k <= n; ++k) {
        table[k - 1].Distance = intCell(header[k]);
        table[k - 1].OC = k < standards.size() ? intCell(standards[k]) : 0;
    }
    if (standards.size() < header.size()) {
        problems +=
            "line 2 has " + std::to_string(standards.size() - 1) + " standards for " + std::to_string(n) + " columns; ";
    }
    std::size_t skippedAges = 0;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto cells = cellsOf(lines[i]);
        if (cells.size() != header.size()) continue;
        const std::int64_t age = intCell(cells[0]);
        // The tables hold ages 0 to 100 only; any other line would write outside them.
        if (age < 0 || age > kMaxAge) {
            ++skippedAges;
            continue;
        }
        for (std::size_t k = 1; k <= n; ++k) table[k - 1].Factors[static_cast<std::size_t>(age)] = floatCell(cells[k]);
    }
    if (skippedAges > 0) problems += std::to_string(skippedAges) + " lines with ages outside 0 to 100 skipped; ";
    if (!problems.empty()) problems.resize(problems.size() - 2);
    return table;
}

std::array<Table, 2> LoadTables(const Rules& rules, const std::string& dir) {
    std::array<Table, 2> out;
    const std::string_view files[2] = {rules.menFile, rules.womenFile};
    for (int i = 0; i < 2; ++i) {
        const std::string name(files[i]);
        std::string path = dir;
        if (!path.empty() && path.back() != '/') path += '/';
        path += name;
        std::ifstream in(path, std::ios::binary);
        std::stringstream buf;
        if (in) buf << in.rdbuf();
        if (!in || in.bad()) {
            lib::log::Info().Msg(std::string(rules.notLoaded) + name);
            continue;
        }
        std::string problems;
        out[static_cast<std::size_t>(i)] = ParseTable(buf.str(), problems);
        if (!problems.empty()) lib::log::Info().Msg("age-grading table " + name + ": " + problems);
    }
    return out;
}

int TableOf(const Rules& rules, std::string_view sex) {
    const std::string s = lib::helpers::ToUpper(sex);
    if (s == "F") return 1;
    if (!rules.exactSex) return 0;
    return s == "M" ? 0 : -1;
}

Edition::Edition(const Rules& rules, std::array<Table, 2> tables) : rules_(rules) {
    std::call_once(loadOnce_, [&] { values_ = std::move(tables); });
}

const std::array<Table, 2>& Edition::values() const {
    // Every first caller waits here until the tables are complete; afterwards they are only read.
    std::call_once(loadOnce_, [this] { values_ = LoadTables(rules_, dir_ ? dir_() : std::string()); });
    return values_;
}

const Column* Edition::nearest(std::int64_t distance, std::string_view sex, bool forAge, std::int64_t age) const {
    const auto& tables = values();
    const int t = TableOf(rules_, sex);
    if (t < 0 || (forAge && (age < 0 || age > kMaxAge))) return nullptr;
    const Column* best = nullptr;
    std::uint64_t bestGap = static_cast<std::uint64_t>(rules_.bound);
    for (const Column& c : tables[static_cast<std::size_t>(t)]) {
        const std::uint64_t gap = gapOf(c.Distance, distance);
        if (gap >= bestGap) continue;
        best = &c;
        if (gap == 0) break;
        bestGap = gap;
    }
    return best;
}

double Edition::Factor(std::int64_t distance, std::string_view sex, std::int64_t age) const {
    const Column* c = nearest(distance, sex, true, age);
    return c ? c->Factors[static_cast<std::size_t>(age)] : 0;
}

std::int64_t Edition::OC(std::int64_t distance, std::string_view sex) const {
    const Column* c = nearest(distance, sex, false, 0);
    return c ? c->OC : 0;
}

double Edition::Level(std::int64_t rawTime, std::int64_t distance, std::string_view sex, std::int64_t age) const {
    if (rawTime <= 0) return 0;
    const double factor = Factor(distance, sex, age);
    if (!(factor > 0)) return 0;
    const double level = static_cast<double>(OC(distance, sex)) / (static_cast<double>(rawTime) / 10000.0) / factor;
    return std::isfinite(level) ? level : 0;
}

}  // namespace qelserver::events::engine::fields::functions::agegraded
