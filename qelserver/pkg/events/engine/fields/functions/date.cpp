#include <array>
#include <string>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/eventdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::functions {

namespace {

using eventmodel::datetime::DateTime;

constexpr std::array<std::array<const char*, 12>, 2> kMonthLong{{
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November",
     "Dezember"},
}};
constexpr std::array<std::array<const char*, 12>, 2> kMonthShort{{
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"},
    {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sept", "Okt", "Nov", "Dez"},
}};
// Monday first.
constexpr std::array<std::array<const char*, 7>, 2> kWeekdayLong{{
    {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"},
    {"Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"},
}};
constexpr std::array<std::array<const char*, 7>, 2> kWeekdayShort{{
    {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"},
    {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"},
}};

void twoDigits(std::string& out, std::int64_t n) {
    if (n >= 0 && n < 10) out.push_back('0');
    out += std::to_string(n);
}

// Returns how many times c repeats at text[i...], at most max.
std::size_t runOf(std::string_view text, std::size_t i, char c, std::size_t max) {
    std::size_t n = 0;
    while (n < max && i + n < text.size() && text[i + n] == c) ++n;
    return n;
}

void appendOffset(std::string& out, std::int32_t offset) {
    if (offset == 0) {
        out.push_back('Z');
        return;
    }
    out.push_back(offset < 0 ? '-' : '+');
    const std::int64_t a = offset < 0 ? -static_cast<std::int64_t>(offset) : offset;
    twoDigits(out, a / 3600);
    out.push_back(':');
    twoDigits(out, a / 60 % 60);
}

}  // namespace

std::string formatDate(const DateTime& value, std::string_view formatIn, DateLanguage language) {
    if (value.IsZero()) return std::string();
    const std::string format = lib::helpers::ToLower(formatIn);
    const eventmodel::zone::CivilTime c = value.Civil();
    std::string out;
    if (format == "unix") return std::to_string(value.Unix());
    if (format == "isoweek") {
        const auto w = value.ISOWeek();
        out = std::to_string(w.year) + "-";
        twoDigits(out, w.week);
        return out;
    }
    if (format == "utc") {
        out = std::to_string(c.year) + "-";
        twoDigits(out, c.month);
        out.push_back('-');
        twoDigits(out, c.day);
        out.push_back('T');
        twoDigits(out, c.hour);
        out.push_back(':');
        twoDigits(out, c.minute);
        out.push_back(':');
        twoDigits(out, c.second);
        appendOffset(out, value.Offset());
        return out;
    }
    const std::size_t lang = language == DateLanguage::kGerman ? 1 : 0;
    // Sunday 0 in the calendar, Monday 1 .. Sunday 7 here.
    const int weekday = value.Weekday() == 0 ? 7 : value.Weekday();
    const std::string_view f(format);
    for (std::size_t i = 0; i < f.size();) {
        const char ch = f[i];
        switch (ch) {
            case '\\':
                // A trailing backslash ends the format and writes nothing.
                if (i + 1 < f.size()) out.push_back(f[i + 1]);
                i += 2;
                continue;
            case 'a':
                out += std::to_string(value.YearDay());
                ++i;
                continue;
            case 'd': {
                const std::size_t n = runOf(f, i, 'd', 3);
                if (n == 3) {
                    out += lib::helpers::Ordinal(c.day);
                } else if (n == 2) {
                    twoDigits(out, c.day);
                } else {
                    out += std::to_string(c.day);
                }
                i += n;
                continue;
            }
            case 'e': {
                const std::size_t n = runOf(f, i, 'e', 3);
                if (n == 3) {
                    out += kWeekdayLong[lang][static_cast<std::size_t>(weekday - 1)];
                } else if (n == 2) {
                    out += kWeekdayShort[lang][static_cast<std::size_t>(weekday - 1)];
                } else {
                    out += std::to_string(weekday);
                }
                i += n;
                continue;
            }
            case 'h':
            case 'n':
            case 's':
            case 'w': {
                const std::size_t n = runOf(f, i, ch, 2);
                const std::int64_t v = ch == 'h'   ? c.hour
                                       : ch == 'n' ? c.minute
                                       : ch == 's' ? c.second
                                                   : value.ISOWeek().week;
                if (n == 2) {
                    twoDigits(out, v);
                } else {
                    out += std::to_string(v);
                }
                i += n;
                continue;
            }
            case 'm': {
                const std::size_t n = runOf(f, i, 'm', 4);
                const auto month = static_cast<std::size_t>(c.month - 1);
                if (n == 4) {
                    out += kMonthLong[lang][month];
                } else if (n == 3) {
                    out += kMonthShort[lang][month];
                } else if (n == 2) {
                    twoDigits(out, c.month);
                } else {
                    out += std::to_string(c.month);
                }
                i += n;
                continue;
            }
            case 'y': {
                const std::size_t n = runOf(f, i, 'y', 4);
                if (n == 4) {
                    out += std::to_string(c.year);
                    i += 4;
                } else if (n >= 2) {
                    twoDigits(out, eventmodel::zone::FloorMod(c.year, 100));
                    i += 2;
                } else {
                    out.push_back('y');
                    ++i;
                }
                continue;
            }
            default:
                out.push_back(ch);
                ++i;
        }
    }
    return out;
}

void FuncDate::AddDependency(Dependency& dep, const std::vector<FieldPtr>&) const {
    if (settings_ && settings_->EntityID() >= 0) dep.AddEntity(settings_->EntityID());
}

RListPtr FuncDate::GetValueMulti(const PartIDList& pids, const FuncParams& params, GetValueEnv* env) const {
    const std::size_t n = params.GetParams().size();
    if (n == 0) return internal::NowColumn(pids, settings_, now_);
    if (n > 2) return internal::lists::NewVariantList(internal::RowCount(pids));
    const DateLanguage language = internal::LanguageOf(settings_);
    auto out = internal::lists::NewStringList(internal::RowCount(pids));
    auto& res = out->Values();
    std::vector<RListPtr> args = params.EvalParams(pids, env);
    const auto formats = args[0]->ToString();
    const auto& f = formats->Values();
    if (n == 1) {
        // One moment for the whole list, read in the event's zone with its offset.
        const DateTime at(internal::NowInEventZone(settings_, now_), false);
        for (std::size_t i = 0; i < res.size() && i < f.size(); ++i) res[i] = formatDate(at, f[i], language);
        return out;
    }
    const auto values = args[1]->ToDateTime();
    const auto& v = values->Values();
    for (std::size_t i = 0; i < res.size() && i < f.size() && i < v.size(); ++i)
        res[i] = formatDate(v[i], f[i], language);
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
