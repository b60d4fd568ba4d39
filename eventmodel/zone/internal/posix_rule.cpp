#include "eventmodel/zone/internal/posix_rule.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "eventmodel/zone/zone.h"

namespace eventmodel::zone::internal {

namespace {

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return pos_ >= s_.size(); }
    char peek() const { return done() ? '\0' : s_[pos_]; }
    bool eat(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // An abbreviation: letters, or anything between < and >.
    std::optional<std::string> abbrev() {
        if (eat('<')) {
            const std::size_t close = s_.find('>', pos_);
            if (close == std::string_view::npos) return std::nullopt;
            std::string a(s_.substr(pos_, close - pos_));
            pos_ = close + 1;
            return a;
        }
        const std::size_t begin = pos_;
        while (!done() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++pos_;
        if (pos_ - begin < 3) return std::nullopt;
        return std::string(s_.substr(begin, pos_ - begin));
    }

    std::optional<int> number(int maxDigits) {
        int v = 0, n = 0;
        while (!done() && peek() >= '0' && peek() <= '9' && n < maxDigits) {
            v = v * 10 + (peek() - '0');
            ++pos_;
            ++n;
        }
        if (n == 0) return std::nullopt;
        return v;
    }

    // [+-]hh[:mm[:ss]] in seconds (hours up to 167).
    std::optional<std::int32_t> duration() {
        int sign = 1;
        if (eat('-')) {
            sign = -1;
        } else {
            eat('+');
        }
        const auto h = number(3);
        if (!h || *h > 167) return std::nullopt;
        std::int32_t secs = *h * 3600;
        if (eat(':')) {
            const auto m = number(2);
            if (!m) return std::nullopt;
            secs += *m * 60;
            if (eat(':')) {
                const auto s = number(2);
                if (!s) return std::nullopt;
                secs += *s;
            }
        }
        return sign * secs;
    }

    std::optional<PosixRule::When> when() {
        PosixRule::When w;
        if (eat('M')) {
            w.kind = PosixRule::When::Kind::kMonthWeekDay;
            const auto m = number(2);
            if (!m || !eat('.')) return std::nullopt;
            const auto wk = number(1);
            if (!wk || !eat('.')) return std::nullopt;
            const auto d = number(1);
            if (!d || *m < 1 || *m > 12 || *wk < 1 || *wk > 5 || *d > 6) return std::nullopt;
            w.month = *m;
            w.week = *wk;
            w.day = *d;
        } else if (eat('J')) {
            w.kind = PosixRule::When::Kind::kJulian1;
            const auto d = number(3);
            if (!d || *d < 1 || *d > 365) return std::nullopt;
            w.day = *d;
        } else {
            w.kind = PosixRule::When::Kind::kJulian0;
            const auto d = number(3);
            if (!d || *d > 365) return std::nullopt;
            w.day = *d;
        }
        if (eat('/')) {
            const auto t = duration();
            if (!t) return std::nullopt;
            w.seconds = *t;
        }
        return w;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Local midnight of the change's day, as days since 1970-01-01.
std::int64_t dayOf(const PosixRule::When& w, std::int64_t year) {
    const bool leap = DaysIn(year, 2) == 29;
    const std::int64_t jan1 = DaysFromCivil(year, 1, 1);
    switch (w.kind) {
        case PosixRule::When::Kind::kJulian1:
            return jan1 + w.day - 1 + (leap && w.day >= 60 ? 1 : 0);
        case PosixRule::When::Kind::kJulian0:
            return jan1 + w.day;
        case PosixRule::When::Kind::kMonthWeekDay:
            break;
    }
    const std::int64_t first = DaysFromCivil(year, w.month, 1);
    const std::int64_t firstWeekday = WeekdayOfDays(first);
    std::int64_t day = 1 + FloorMod(w.day - firstWeekday, 7) + (w.week - 1) * 7;
    while (day > DaysIn(year, w.month)) day -= 7;
    return first + day - 1;
}

}  // namespace

std::array<PosixRule::Change, 2> PosixRule::ChangesIn(std::int64_t year) const {
    // A change happens at the local clock of the offset in force before it.
    const Change a{dayOf(start, year) * 86400 + start.seconds - stdOffset, true};
    const Change b{dayOf(end, year) * 86400 + end.seconds - dstOffset, false};
    if (a.at <= b.at) return {a, b};
    return {b, a};
}

PosixRule::Info PosixRule::At(std::int64_t unix) const {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (!hasDst) return {stdOffset, false, kMin, kMax};
    const std::int64_t year = CivilFromDays(FloorDiv(unix + stdOffset, 86400)).year;
    std::vector<Change> changes;
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
        const auto c = ChangesIn(y);
        changes.insert(changes.end(), c.begin(), c.end());
    }
    // The last change at or before the instant decides; the first of the list bounds nothing before it.
    std::size_t i = 0;
    while (i + 1 < changes.size() && changes[i + 1].at <= unix) ++i;
    if (changes[i].at > unix) {
        // Before the first listed change: the state before it is the opposite of what it changes to.
        const bool dst = !changes[i].toDst;
        return {dst ? dstOffset : stdOffset, dst, kMin, changes[i].at};
    }
    const bool dst = changes[i].toDst;
    const std::int64_t end = i + 1 < changes.size() ? changes[i + 1].at : kMax;
    return {dst ? dstOffset : stdOffset, dst, changes[i].at, end};
}

std::optional<PosixRule> ParsePosixRule(std::string_view text) {
    Reader r(text);
    PosixRule rule;
    auto stdName = r.abbrev();
    if (!stdName) return std::nullopt;
    rule.stdAbbrev = std::move(*stdName);
    const auto stdOff = r.duration();
    if (!stdOff) return std::nullopt;
    rule.stdOffset = -*stdOff;  // POSIX counts west of UTC
    if (r.done()) return rule;
    auto dstName = r.abbrev();
    if (!dstName) return std::nullopt;
    rule.hasDst = true;
    rule.dstAbbrev = std::move(*dstName);
    rule.dstOffset = rule.stdOffset + 3600;
    if (r.peek() != ',' && !r.done()) {
        const auto dstOff = r.duration();
        if (!dstOff) return std::nullopt;
        rule.dstOffset = -*dstOff;
    }
    if (r.done()) {
        // The POSIX default when no changes are given.
        rule.start = {PosixRule::When::Kind::kMonthWeekDay, 0, 3, 2, 7200};
        rule.end = {PosixRule::When::Kind::kMonthWeekDay, 0, 11, 1, 7200};
        return rule;
    }
    if (!r.eat(',')) return std::nullopt;
    const auto start = r.when();
    if (!start || !r.eat(',')) return std::nullopt;
    const auto end = r.when();
    if (!end || !r.done()) return std::nullopt;
    rule.start = *start;
    rule.end = *end;
    return rule;
}

std::optional<PosixRule> ReadFooterRule(std::string_view zoneName) {
    if (zoneName.empty() || zoneName.find("..") != std::string_view::npos) return std::nullopt;
    std::ifstream in("/usr/share/zoneinfo/" + std::string(zoneName), std::ios::binary);
    if (!in) return std::nullopt;
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 6 || data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n') {
        return std::nullopt;
    }
    const std::size_t open = data.rfind('\n', data.size() - 2);
    if (open == std::string::npos) return std::nullopt;
    return ParsePosixRule(std::string_view(data).substr(open + 1, data.size() - open - 2));
}

}  // namespace eventmodel::zone::internal
