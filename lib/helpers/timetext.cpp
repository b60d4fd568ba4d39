#include "lib/helpers/timetext.h"

#include "eventmodel/datelayout/datelayout.h"
#include "eventmodel/decimal/decimal.h"

namespace lib::helpers {

namespace {

// The whole pieces of a time text without sign and fraction, as ten-thousandths (wrapping).
std::uint64_t TimeTextPieces(std::string_view text) {
    std::uint64_t sum = 0;
    std::uint64_t factor = 1;
    int index = 0;
    while (true) {
        const std::size_t colon = text.rfind(':');
        const std::string_view piece = colon == std::string_view::npos ? text : text.substr(colon + 1);
        sum += static_cast<std::uint64_t>(eventmodel::decimal::Val(piece).Raw()) * factor;
        factor *= index == 0 ? 60 : index == 1 ? 60 : index == 2 ? 24 : 60;
        ++index;
        if (colon == std::string_view::npos) return sum;
        text = text.substr(0, colon);
    }
}

}  // namespace

std::int64_t GetDeciTimeFromString(std::string_view text) {
    // Each leading "-" negates the value of the rest.
    bool negative = false;
    while (!text.empty() && text.front() == '-') {
        negative = !negative;
        text.remove_prefix(1);
    }
    std::size_t sep = text.find('.');
    if (sep == std::string_view::npos) sep = text.find(',');
    std::uint64_t fraction = 0;
    if (sep != std::string_view::npos) {
        const std::string_view digits = text.substr(sep + 1, 4);
        std::uint64_t place = 1000;
        for (char c : digits) {
            if (c >= '1' && c <= '9') fraction += static_cast<std::uint64_t>(c - '0') * place;
            place /= 10;
        }
        text = text.substr(0, sep);
    }
    const std::uint64_t value = TimeTextPieces(text) + fraction;
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

std::int64_t CalcAge(const eventmodel::date::Date& reference, const eventmodel::date::Date& birth) {
    const auto ref = reference.YearMonthDay();
    const auto born = birth.YearMonthDay();
    std::int64_t age = ref.year - born.year;
    if (ref.month < born.month || (ref.month == born.month && ref.day < born.day)) --age;
    return age;
}

std::string GetLayoutDateFormat(std::string_view userFormat) {
    return eventmodel::datelayout::FromUserFormat(userFormat);
}

std::string FormatDateRange(const eventmodel::date::Date& start, const eventmodel::date::Date& endIn,
                            std::string_view layout) {
    using eventmodel::date::Date;
    namespace datelayout = eventmodel::datelayout;
    const bool noEnd = !endIn.IsDefined() || endIn.DaysSinceEpoch() == eventmodel::date::ZeroDate.DaysSinceEpoch() ||
                       endIn.DaysSinceEpoch() == eventmodel::date::ZeroDateVB.DaysSinceEpoch();
    const Date end = noEnd ? start : endIn;

    if (start.IsDefined() == end.IsDefined() &&
        (!start.IsDefined() || start.DaysSinceEpoch() == end.DaysSinceEpoch())) {
        return start.Format(layout);
    }

    static const std::string kDayMonthYear = datelayout::FromUserFormat("dd.mm.yyyy");
    if (start.Year() == end.Year() && layout == kDayMonthYear) {
        std::string shortStart(datelayout::kDay);
        shortStart += '.';
        if (start.Month() != end.Month()) {
            shortStart += datelayout::kMonth;
            shortStart += '.';
        }
        std::string out = start.Format(shortStart);
        out += end.Sub(start) > 1 ? "-" : "/";
        out += end.Format(layout);
        return out;
    }

    std::string out = start.Format(layout);
    out += '-';
    out += end.Format(layout);
    return out;
}

}  // namespace lib::helpers
