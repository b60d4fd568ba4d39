// The recognition rules, the field readers, the time forms and the seven model parsers. Nothing here
// allocates on a line that parses: fields are views into the line, digits are read eight to a word,
// and REI2's unusual times are rewritten in a small buffer.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "lib/log/log.h"
#include "timing/pkg/devices/types/bytescan.h"
#include "timing/pkg/devices/types/serialline/serialline.h"

namespace timing::devices::types::serialline {

namespace errors = ::lib::log::errors;

namespace {

// Every blank is at most ' ': one comparison settles the bytes of digits and letters.
bool isSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= ' ' && (u == ' ' || u - unsigned{'\t'} <= unsigned{'\r' - '\t'});
}

[[gnu::always_inline]] inline std::string_view trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A space byte never lies inside a multi-byte character, so one byte tells whether a character
// starting at n is a blank; a line shorter than n+1 bytes has none there.
bool blankAt(std::string_view line, std::size_t n) { return n < line.size() && line[n] == ' '; }
bool charAt(std::string_view line, std::size_t n, char c) { return n < line.size() && line[n] == c; }

// Returns whether every byte of w is a decimal digit.
[[gnu::always_inline]] inline bool allDigits(std::uint64_t w) {
    return !(((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull);
}

// Reads the last n (1 to 8) bytes of the word w (the first byte lowest) as decimal digits; false when
// one of them is no digit.
[[gnu::always_inline]] inline bool digitsValue(std::uint64_t w, std::size_t n, std::uint64_t& out) {
    // The bytes before the n read as leading zeros.
    const std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - n));
    w = (w & keep) | (0x3030303030303030ull & ~keep);
    if (!allDigits(w)) return false;
    std::uint64_t v = w - 0x3030303030303030ull;
    v = v * 10 + (v >> 8);
    out = (((v & 0x000000FF000000FFull) * 0x000F424000000064ull) +
           (((v >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >>
          32;
    return true;
}

// Reads the one to eight bytes of s as decimal digits in one word; false when s is empty, longer or
// holds a byte that is no digit (callers then read it byte by byte).
[[gnu::always_inline]] inline bool wordDigits(std::string_view s, std::uint64_t& out) {
    const std::size_t n = s.size();
    return n != 0 && n <= 8 && digitsValue(LoadBytes(s.data(), n) << (8 * (8 - n)), n, out);
}

// Reads an optional sign and decimal digits making up all of s; false when s is no such number, with
// range telling a number too large.
[[gnu::always_inline]] inline bool decimalInteger(std::string_view s, std::int64_t& out, bool& range) {
    range = false;
    if (s.empty()) return false;
    const bool negative = s.front() == '-';
    if (s.front() == '+' || negative) s.remove_prefix(1);
    if (s.empty()) return false;
    std::uint64_t v = 0;
    if (s.size() <= 18) [[likely]] {
        // Too short to leave the range: no check per digit.
        for (const char c : s) {
            const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
            if (d > 9) return false;
            v = v * 10 + d;
        }
        out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
        return true;
    }
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (!range && v > (limit - d) / 10) range = true;
        v = v * 10 + d;
    }
    if (range) return false;
    out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    return true;
}

// Returns how many colons the line holds, counting no further than two: only none, one or more than
// one tell the forms apart.
int colonsUpToTwo(std::string_view line) {
    int n = 0;
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        n += CountBits(MatchBits(LoadWord(line.data() + i), ':'));
        if (n >= 2) return 2;
    }
    for (; i < line.size(); ++i) {
        if (line[i] == ':' && ++n == 2) return 2;
    }
    return n;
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
        case Form::Full:
            return "h:mm:ss[.f]";
        case Form::Minutes:
            return "m:ss[.f]";
        case Form::Seconds:
            return "s[.f]";
        case Form::Compact:
            return "hhmmss.f";
    }
    return "";
}

// Nanoseconds of one unit in the last of k fraction digits.
constexpr int kScale[] = {1000000000, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};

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
    [[gnu::always_inline]] bool fraction(int& nanos, bool required, bool periodOnly) {
        nanos = 0;
        if (i == s.size()) return !required;
        if (!lit('.') && (periodOnly || !lit(','))) return false;
        const std::size_t first = i, kept = std::min(s.size(), i + 9);
        int v = 0;
        for (; i < kept; ++i) {
            const unsigned d = static_cast<unsigned char>(s[i]) - '0';
            if (d > 9) return false;
            v = v * 10 + static_cast<int>(d);
        }
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
        }
        nanos = v * kScale[kept - first];
        return true;
    }
};

enum class TimeFault { None, Form, Range };

// Returns the time of day on 1 January of year 1 (UTC); the fields are in range.
[[gnu::always_inline]] inline zone::Time dayTime(int h, int m, int sec, int nanos) {
    return zone::Time::FromUnix(zone::kZeroUnix + h * 3600 + m * 60 + sec, nanos, zone::Location::UTC());
}

// Returns the word of digits w (the first byte lowest) with byte k the number of the two digits k and
// k+1.
[[gnu::always_inline]] inline std::uint64_t digitPairs(std::uint64_t w) {
    const std::uint64_t v = w - 0x3030303030303030ull;
    return v * 10 + (v >> 8);
}

// Reads the word w of the bytes "hh:mm:ss" (the first byte lowest); false when it is not that.
[[gnu::always_inline]] inline bool clockWord(std::uint64_t w, int& h, int& m, int& sec) {
    constexpr std::uint64_t kColons = 0x0000FF0000FF0000ull;  // bytes 2 and 5
    if ((w ^ 0x00003A00003A0000ull) & kColons) return false;
    w = (w & ~kColons) | 0x0000300000300000ull;  // the colons read as digits 0
    if (!allDigits(w)) return false;
    const std::uint64_t v = digitPairs(w);
    h = static_cast<int>(v & 0xFF);
    m = static_cast<int>((v >> 24) & 0xFF);
    sec = static_cast<int>((v >> 48) & 0xFF);
    return true;
}

// Reads the time of day on 1 January of year 1 (UTC) that s gives in the form, byte by byte; out of
// line, off the path of the usual times. The full form takes a comma wherever it takes the period.
[[gnu::noinline]] TimeFault parseTimeByBytes(std::string_view s, Form form, zone::Time& out) {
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
    if (!ok) return TimeFault::Form;
    if (h > 23 || m > 59 || sec > 59) return TimeFault::Range;
    out = dayTime(h, m, sec, nanos);
    return TimeFault::None;
}

// Reads the time of day that s gives in the form: the usual full time, hh:mm:ss and up to eight
// fraction digits, by position in its first and last eight bytes; any other through parseTimeByBytes,
// alike.
[[gnu::always_inline]] inline TimeFault parseTime(std::string_view s, Form form, zone::Time& out) {
    int h, m, sec;
    std::uint64_t fraction = 0;
    if (form == Form::Full && s.size() >= 8 && s.size() <= 17 && clockWord(LoadWord(s.data()), h, m, sec) &&
        (s.size() == 8 || ((s[8] == '.' || s[8] == ',') && s.size() > 9 &&
                           digitsValue(LoadWord(s.data() + s.size() - 8), s.size() - 9, fraction)))) [[likely]] {
        if (h > 23 || m > 59 || sec > 59) return TimeFault::Range;
        out = dayTime(h, m, sec, s.size() == 8 ? 0 : static_cast<int>(fraction) * kScale[s.size() - 9]);
        return TimeFault::None;
    }
    return parseTimeByBytes(s, form, out);
}

// ---- fields ----

// Returns bytes a to b of the line, trimmed; none, logged with what, when they reach beyond its end.
// The logging of field errors stays out of line, off the path of lines that parse.
[[gnu::cold, gnu::noinline]] void logBeyond(std::string_view what, std::size_t a, std::size_t b, std::size_t size) {
    lib::log::Error().Err(errors::Errorf("bytes %d to %d lie beyond the end of a line of %d bytes", a, b, size), what);
}

// With commas, the field is shown with its commas as periods, as the model that reads them so has it.
[[gnu::cold, gnu::noinline]] void logTimeFault(std::string_view line, std::string_view field, Form form,
                                               TimeFault fault, bool commas) {
    std::string periods;
    if (commas) {
        periods.assign(field);
        std::replace(periods.begin(), periods.end(), ',', '.');
        field = periods;
    }
    const Error err = fault == TimeFault::Form
                          ? errors::Errorf("parsing time \"%s\": not in the form %s", field, formName(form))
                          : errors::Errorf("parsing time \"%s\": time out of range", field);
    lib::log::Error().Errf(err, "line: %s", line);
}

[[gnu::cold, gnu::noinline]] void logBibFault(std::string_view line, std::string_view field, bool range) {
    lib::log::Error().Errf(
        errors::Errorf("parsing bib \"%s\": %s", field, range ? "value out of range" : "invalid syntax"), "line: %s",
        line);
}

[[gnu::always_inline]] inline std::optional<std::string_view> cut(std::string_view line, std::size_t a, std::size_t b,
                                                                  std::string_view what) {
    if (b > line.size()) [[unlikely]] {
        logBeyond(what, a, b, line.size());
        return std::nullopt;
    }
    return trim(line.substr(a, b - a));
}

[[gnu::always_inline]] inline zone::Time timeValue(std::string_view line, std::string_view field, Form form,
                                                   bool commas = false) {
    zone::Time t;
    const TimeFault fault = parseTime(field, form, t);
    if (fault == TimeFault::None) [[likely]]
        return t;
    logTimeFault(line, field, form, fault, commas);
    return {};
}

// Whether bytes a to b of the line are there and need no trimming; the field read as it stands then
// has a length known where the parser is compiled.
[[gnu::always_inline]] inline bool solid(std::string_view line, std::size_t a, std::size_t b) {
    return a < b && b <= line.size() && !isSpace(line[a]) && !isSpace(line[b - 1]);
}

// Returns the time bytes a to b of the line give; commas as in timeValue.
[[gnu::always_inline]] inline zone::Time timeField(std::string_view line, std::size_t a, std::size_t b, Form form,
                                                   bool commas = false) {
    if (solid(line, a, b)) [[likely]]
        return timeValue(line, std::string_view(line.data() + a, b - a), form, commas);
    auto field = cut(line, a, b, "error while parsing time");
    return field ? timeValue(line, *field, form, commas) : zone::Time{};
}

[[gnu::always_inline]] inline std::int64_t bibValue(std::string_view line, std::string_view field) {
    if (field.empty()) return 0;
    std::int64_t v = 0;
    bool range;
    if (decimalInteger(field, v, range)) [[likely]]
        return v;
    logBibFault(line, field, range);
    return 0;
}

[[gnu::always_inline]] inline std::int64_t bibField(std::string_view line, std::size_t a, std::size_t b) {
    // Digits from end to end, the usual bib, need no trimming.
    if (std::uint64_t v; b <= line.size() && wordDigits(std::string_view(line.data() + a, b - a), v)) [[likely]] {
        return static_cast<std::int64_t>(v);
    }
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

// Returns the record built in the caller's result, so it is not copied on the way out.
Result<serialData> data(zone::Time t, std::int64_t bib, std::string_view line, std::string_view channel = {}) {
    Result<serialData> r(std::in_place);
    r->Time = t;
    r->Bib = bib;
    r->Raw = line;
    r->Channel = channel;
    return r;
}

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
    return data(timeField(line, 15, 30, Form::Full), bibField(line, 7, 11), line);
}

Result<serialData> SerialCP540::Parse(std::string_view line) const {
    if (line.empty() || (line.front() != 'T' && line.front() != 'A'))
        return std::unexpected(errors::New("not time data"));
    // The usual line: " hh:mm:ss.ffff" at 16, whose two colons settle the form, and whose blank
    // trimming takes off.
    if (charAt(line, 19, ':') && charAt(line, 22, ':') && line[16] == ' ' && solid(line, 17, 30)) [[likely]] {
        return data(timeValue(line, std::string_view(line.data() + 17, 13), Form::Full), bibField(line, 3, 7), line);
    }
    const int colons = colonsUpToTwo(line);
    const Form form = colons == 0 ? Form::Seconds : colons == 1 ? Form::Minutes : Form::Full;
    return data(timeField(line, 16, 30, form), bibField(line, 3, 7), line);
}

Result<serialData> SerialTdC8000::Parse(std::string_view line) const {
    const std::int64_t bib = line.empty() || line.front() == 'm' ? 0 : bibField(line, 1, 5);
    return data(timeField(line, 10, 23, Form::Full), bib, line);
}

Result<serialData> SerialAlgeTimy::Parse(std::string_view line) const {
    // Commas read as periods. The time form takes a comma wherever it takes the period and nowhere
    // else, so the field parses as it stands; only a field that fails is shown rewritten.
    const zone::Time t = timeField(line, 10, 23, Form::Full, true);
    return data(t, bibField(line, 1, 5), line, textField(line, 6, 9));
}

Result<serialData> SerialREI2::Parse(std::string_view line) const {
    if (line.empty()) return std::unexpected(errors::New("empty line"));
    if (line.size() < 48) return std::unexpected(errors::New("REI2: line too short: " + std::string(line)));
    // Six digits of the time of day, the period the device leaves out, four digits of the fraction.
    // Ten digits in range, the usual case, are read in place from the words at 30 and 32; anything
    // else through the rewritten field.
    const std::uint64_t w = LoadWord(line.data() + 30);
    if (std::uint64_t fraction; allDigits(w) && digitsValue(LoadWord(line.data() + 32), 4, fraction)) [[likely]] {
        const std::uint64_t pairs = digitPairs(w);
        const int h = static_cast<int>(pairs & 0xFF), m = static_cast<int>((pairs >> 16) & 0xFF),
                  sec = static_cast<int>((pairs >> 32) & 0xFF);
        if (h <= 23 && m <= 59 && sec <= 59) [[likely]] {
            return data(dayTime(h, m, sec, static_cast<int>(fraction) * 100000), bibField(line, 12, 17), line);
        }
    }
    char buf[11];
    std::copy_n(line.data() + 30, 6, buf);
    buf[6] = '.';
    std::copy_n(line.data() + 36, 4, buf + 7);
    const std::string_view field(buf, sizeof buf);
    const zone::Time t = timeValue(line, trim(field), Form::Compact);
    return data(t, bibField(line, 12, 17), line);
}

Result<serialData> SerialTimeMachine::Parse(std::string_view line) const {
    const std::int64_t bib = line.size() > 30 ? bibField(line, 24, 32) : 0;
    return data(timeField(line, 13, 24, Form::Full), bib, line);
}

namespace {

// The scanner's lines other than one to eight digits; out of line, so that the usual line's path
// saves no registers.
[[gnu::noinline]] Result<serialData> scannedByBytes(std::string_view line) {
    std::int64_t bib = 0;
    bool range;
    if (!decimalInteger(line, bib, range)) {
        if (range) logBibFault(line, line, true);
        bib = 0;
    }
    return data({}, bib, line);
}

}  // namespace

Result<serialData> SerialBibScanner::Parse(std::string_view line) const {
    if (std::uint64_t v; wordDigits(line, v)) [[likely]]
        return data({}, static_cast<std::int64_t>(v), line);
    return scannedByBytes(line);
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
