// The recognition rules, the field readers, the time forms and the seven model parsers. Nothing here
// allocates on a line that parses: fields are views into the line, and the two models that rewrite
// their time field do it in a small buffer.
#include <algorithm>
#include <charconv>
#include <limits>

#include "lib/log/log.h"
#include "timing/pkg/devices/types/serialline/serialline.h"

namespace timing::devices::types::serialline {

namespace errors = ::lib::log::errors;

namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    const auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// A space byte never lies inside a multi-byte character, so one byte tells whether a character
// starting at n is a blank; a line shorter than n+1 bytes has none there.
bool blankAt(std::string_view line, std::size_t n) { return n < line.size() && line[n] == ' '; }
bool charAt(std::string_view line, std::size_t n, char c) { return n < line.size() && line[n] == c; }

// Reads an optional sign and decimal digits making up all of s; false when s is no such number, with
// range telling a number too large.
bool decimalInteger(std::string_view s, std::int64_t& out, bool& range) {
    range = false;
    if (s.empty()) return false;
    const bool negative = s.front() == '-';
    if (s.front() == '+' || negative) s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (ec != std::errc() || v > limit) {
        range = true;
        return false;
    }
    out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

bool isDecimalInteger(std::string_view s) {
    std::int64_t v;
    bool range;
    return decimalInteger(s, v, range) || range;
}

// ---- time forms ----

enum class Form { Full, Minutes, Seconds, Compact };

std::string_view formName(Form f) {
    switch (f) {
        case Form::Full: return "h:mm:ss[.f]";
        case Form::Minutes: return "m:ss[.f]";
        case Form::Seconds: return "s[.f]";
        case Form::Compact: return "hhmmss.f";
    }
    return "";
}

struct Cursor {
    std::string_view s;
    std::size_t i = 0;

    // Reads min to max digits.
    bool digits(std::size_t min, std::size_t max, int& out) {
        std::size_t n = 0;
        out = 0;
        while (n < max && i < s.size() && s[i] >= '0' && s[i] <= '9') {
            out = out * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        return n >= min;
    }
    bool lit(char c) {
        if (i >= s.size() || s[i] != c) return false;
        ++i;
        return true;
    }
    // Reads the fraction after a period (or a comma unless periodOnly) up to the end; digits beyond
    // the ninth are cut.
    bool fraction(int& nanos, bool required, bool periodOnly) {
        nanos = 0;
        if (i == s.size()) return !required;
        if (!lit('.') && (periodOnly || !lit(','))) return false;
        int scale = 100000000;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            nanos += (s[i] - '0') * scale;
            scale /= 10;
        }
        return true;
    }
};

// Returns the time of day on 1 January of year 1 (UTC) that s gives in the form.
Result<zone::Time> parseTime(std::string_view s, Form form) {
    Cursor c{s};
    int h = 0, m = 0, sec = 0, nanos = 0;
    bool ok = false;
    switch (form) {
        case Form::Full:
            ok = c.digits(1, 2, h) && c.lit(':') && c.digits(2, 2, m) && c.lit(':') && c.digits(2, 2, sec) &&
                 c.fraction(nanos, false, false);
            break;
        case Form::Minutes:
            ok = c.digits(1, 2, m) && c.lit(':') && c.digits(2, 2, sec) && c.fraction(nanos, false, false);
            break;
        case Form::Seconds:
            ok = c.digits(1, 2, sec) && c.fraction(nanos, false, false);
            break;
        case Form::Compact:
            ok = c.digits(2, 2, h) && c.digits(2, 2, m) && c.digits(2, 2, sec) && c.fraction(nanos, true, true);
            break;
    }
    if (!ok) return std::unexpected(errors::Errorf("parsing time \"%s\": not in the form %s", s, formName(form)));
    if (h > 23 || m > 59 || sec > 59) return std::unexpected(errors::Errorf("parsing time \"%s\": time out of range", s));
    return zone::Time::FromUnix(zone::kZeroUnix + h * 3600 + m * 60 + sec, nanos, zone::Location::UTC());
}

// ---- fields ----

// Returns bytes a to b of the line, trimmed; none, logged with what, when they reach beyond its end.
std::optional<std::string_view> cut(std::string_view line, std::size_t a, std::size_t b, std::string_view what) {
    if (b > line.size()) {
        lib::log::Error().Err(errors::Errorf("bytes %d to %d lie beyond the end of a line of %d bytes", a, b, line.size()), what);
        return std::nullopt;
    }
    return trim(line.substr(a, b - a));
}

zone::Time timeValue(std::string_view line, std::string_view field, Form form) {
    auto t = parseTime(field, form);
    if (t) return *t;
    lib::log::Error().Errf(t.error(), "line: %s", line);
    return {};
}

zone::Time timeField(std::string_view line, std::size_t a, std::size_t b, Form form) {
    auto field = cut(line, a, b, "error while parsing time");
    return field ? timeValue(line, *field, form) : zone::Time{};
}

std::int64_t bibValue(std::string_view line, std::string_view field) {
    if (field.empty()) return 0;
    std::int64_t v = 0;
    bool range;
    if (decimalInteger(field, v, range)) return v;
    lib::log::Error().Errf(errors::Errorf("parsing bib \"%s\": %s", field, range ? "value out of range" : "invalid syntax"),
                           "line: %s", line);
    return 0;
}

std::int64_t bibField(std::string_view line, std::size_t a, std::size_t b) {
    auto field = cut(line, a, b, "error while parsing bib");
    return field ? bibValue(line, *field) : 0;
}

std::string_view textField(std::string_view line, std::size_t a, std::size_t b) {
    return cut(line, a, b, "error while parsing string").value_or(std::string_view());
}

// The parsers are stateless: one instance each, in recognition order.
const SerialCP520 kCP520;
const SerialCP540 kCP540;
const SerialTdC8000 kTdC8000;
const SerialAlgeTimy kAlgeTimy;
const SerialREI2 kREI2;
const SerialTimeMachine kTimeMachine;
const SerialBibScanner kBibScanner;

}  // namespace

const SerialParser* determineDeviceByLine(std::string_view line) {
    const std::size_t n = line.size();
    if (n == 30 && blankAt(line, 11)) return &kCP520;
    if (n == 41 && blankAt(line, 15)) return &kCP540;
    if ((n == 26 && blankAt(line, 5)) || (n == 5 && line.front() == 'n')) return &kTdC8000;
    if (blankAt(line, 0) && blankAt(line, 5) && blankAt(line, 9)) return &kAlgeTimy;
    if (charAt(line, 1, 'R') && (n == 48 || (n == 50 && blankAt(line, 48)))) return &kREI2;
    if (blankAt(line, 3) && blankAt(line, 7) && blankAt(line, 12)) return &kTimeMachine;
    if (isDecimalInteger(line)) return &kBibScanner;
    return nullptr;
}

Result<serialData> SerialCP520::Parse(std::string_view line) const {
    return serialData{timeField(line, 15, 30, Form::Full), bibField(line, 7, 11), line, {}};
}

Result<serialData> SerialCP540::Parse(std::string_view line) const {
    if (line.empty() || (line.front() != 'T' && line.front() != 'A')) return std::unexpected(errors::New("not time data"));
    const auto colons = std::count(line.begin(), line.end(), ':');
    const Form form = colons == 0 ? Form::Seconds : colons == 1 ? Form::Minutes : Form::Full;
    return serialData{timeField(line, 16, 30, form), bibField(line, 3, 7), line, {}};
}

Result<serialData> SerialTdC8000::Parse(std::string_view line) const {
    const std::int64_t bib = line.empty() || line.front() == 'm' ? 0 : bibField(line, 1, 5);
    return serialData{timeField(line, 10, 23, Form::Full), bib, line, {}};
}

Result<serialData> SerialAlgeTimy::Parse(std::string_view line) const {
    // A comma as decimal separator reads as a period; the replacement keeps every position.
    zone::Time t;
    if (auto field = cut(line, 10, 23, "error while parsing time")) {
        char buf[13];
        std::replace_copy(field->begin(), field->end(), buf, ',', '.');
        t = timeValue(line, std::string_view(buf, field->size()), Form::Full);
    }
    return serialData{t, bibField(line, 1, 5), line, textField(line, 6, 9)};
}

Result<serialData> SerialREI2::Parse(std::string_view line) const {
    if (line.empty()) return std::unexpected(errors::New("empty line"));
    if (line.size() < 48) return std::unexpected(errors::New("REI2: line too short: " + std::string(line)));
    // Six digits of the time of day, the period the device leaves out, four digits of the fraction.
    char buf[11];
    std::copy_n(line.data() + 30, 6, buf);
    buf[6] = '.';
    std::copy_n(line.data() + 36, 4, buf + 7);
    const zone::Time t = timeValue(line, trim(std::string_view(buf, sizeof buf)), Form::Compact);
    return serialData{t, bibField(line, 12, 17), line, {}};
}

Result<serialData> SerialTimeMachine::Parse(std::string_view line) const {
    const std::int64_t bib = line.size() > 30 ? bibField(line, 24, 32) : 0;
    return serialData{timeField(line, 13, 24, Form::Full), bib, line, {}};
}

Result<serialData> SerialBibScanner::Parse(std::string_view line) const {
    std::int64_t bib = 0;
    bool range;
    if (!decimalInteger(line, bib, range)) {
        if (range) lib::log::Error().Errf(errors::Errorf("parsing bib \"%s\": value out of range", line), "line: %s", line);
        bib = 0;
    }
    return serialData{{}, bib, line, {}};
}

eventmodel::Passing passingOf(const serialData& d) {
    eventmodel::Passing p;
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d.Bib);
    p.Transponder.assign(buf, end);
    p.UTCTime = TimestampOf(d.Time);
    return p;
}

}  // namespace timing::devices::types::serialline
