#include "pdfcraft/parser/internal/reader.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lib/log/errors/errors.h"

namespace pdfcraft::parser::internal {

namespace errors = lib::log::errors;

namespace {

template <class T>
Read<T> Fail(std::string_view rest, std::string_view text) {
    return Read<T>{T{}, rest, errors::Foreign(std::string(text))};
}

bool IsWordByte(char c) { return !IsWhite(c) && !IsDelimiter(c); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The word up to the first white space or delimiter.
std::string_view WordAt(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && IsWordByte(s[n])) ++n;
    return s.substr(0, n);
}

// A floating-point word: digits with an optional sign, point and exponent, nothing else (from_chars
// alone would also take "inf" and "nan").
std::optional<double> ParseReal(std::string_view word) {
    if (word.empty()) return std::nullopt;
    for (const char c : word) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    }
    bool negative = false;
    if (word[0] == '+' || word[0] == '-') {
        negative = word[0] == '-';
        word.remove_prefix(1);
        if (!word.empty() && (word[0] == '+' || word[0] == '-')) return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec == std::errc::result_out_of_range) return std::nullopt;
    if (ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return negative ? -v : v;
}

int Digits(std::string_view s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// D:YYYYMMDDHHmmSS followed by Z or by a sign, HH'mm'; anything else is no date.
std::optional<types::Date> ParseDate(std::string_view s) {
    if (!s.starts_with("D:")) return std::nullopt;
    s.remove_prefix(2);
    if (s.size() != 15 && s.size() != 21) return std::nullopt;
    const int year = Digits(s, 0, 4), month = Digits(s, 4, 2), day = Digits(s, 6, 2);
    const int hour = Digits(s, 8, 2), minute = Digits(s, 10, 2), second = Digits(s, 12, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    std::int32_t offset = 0;
    if (s.size() == 15) {
        if (s[14] != 'Z') return std::nullopt;
    } else {
        const int oh = Digits(s, 15, 2), om = Digits(s, 18, 2);
        if ((s[14] != '+' && s[14] != '-') || s[17] != '\'' || s[20] != '\'' || oh < 0 || om < 0) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset = (s[14] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    }
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto local = sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
    return types::Date::At(time_point_cast<microseconds>(local - seconds{offset}), offset);
}

}  // namespace

std::string_view trimLeftWhiteChars(std::string_view rest) {
    std::size_t n = 0;
    while (n < rest.size() && IsWhite(rest[n])) ++n;
    return rest.substr(n);
}

Read<std::string_view> readWord(std::string_view rest) {
    rest = trimLeftWhiteChars(rest);
    const std::string_view word = WordAt(rest);
    return {word, rest.substr(word.size()), {}};
}

void nextTwoWords(std::string_view rest, std::string_view& first, std::string_view& second) {
    const auto skip = [](std::string_view s) {
        std::size_t n = 0;
        while (n < s.size() && !IsWordByte(s[n])) ++n;
        return s.substr(n);
    };
    rest = skip(rest);
    first = WordAt(rest);
    second = WordAt(skip(rest.substr(first.size())));
}

bool parseInt(std::string_view word, std::int64_t& out) {
    if (word.empty()) return false;
    std::size_t at = (word[0] == '+' || word[0] == '-') ? 1 : 0;
    if (at == word.size()) return false;
    for (std::size_t i = at; i < word.size(); ++i)
        if (word[i] < '0' || word[i] > '9') return false;
    // from_chars takes a minus but no plus.
    const char* begin = word.data() + (word[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, word.data() + word.size(), out);
    return ec == std::errc{} && end == word.data() + word.size();
}

Read<Object> readValue(std::string_view rest) {
    auto [word, after, err] = readWord(rest);
    if (word == "true") return {types::Boolean{true}, after, {}};
    if (word == "false") return {types::Boolean{false}, after, {}};
    if (word == "null") return {types::Null{}, after, {}};
    std::int64_t n = 0;
    if (parseInt(word, n)) {
        std::string_view g, r;
        nextTwoWords(after, g, r);
        std::int64_t generation = 0;
        if (r == "R" && n >= 0 && parseInt(g, generation)) {
            const std::size_t end = static_cast<std::size_t>(r.data() + r.size() - after.data());
            return {types::Reference{n, generation}, after.substr(end), {}};
        }
        return {types::Int{n}, after, {}};
    }
    if (const auto v = ParseReal(word)) return {types::Number{*v}, after, {}};
    return Fail<Object>(rest, "unknown value type");
}

Read<Object> readAny(std::string_view rest, int depth, std::size_t* values) {
    if (values != nullptr) {
        if (*values == 0) return Fail<Object>(rest, "too many values");
        --*values;
    }
    // Comments and white space before the value are skipped in a loop, not by recursion.
    while (true) {
        if (rest.empty()) return Fail<Object>(rest, "eof");
        const char c = rest[0];
        if (c == '<' && rest.size() > 1 && rest[1] == '<') {
            auto d = readDictionary(rest, depth, values);
            return {std::move(d.value), d.rest, std::move(d.err)};
        }
        if (c == '/') {
            auto n = readName(rest);
            if (n.err) return {{}, n.rest, std::move(n.err)};
            return {types::Name(n.value), n.rest, {}};
        }
        if (c == '(') {
            auto s = readString(rest);
            if (s.err) return {{}, s.rest, std::move(s.err)};
            if (auto date = ParseDate(s.value)) return {*date, s.rest, {}};
            return {types::String(s.value), s.rest, {}};
        }
        if (c == '<') {
            auto s = readHexString(rest);
            if (s.err) return {{}, s.rest, std::move(s.err)};
            return {types::String(s.value), s.rest, {}};
        }
        if (c == '%') {
            auto comment = readComment(rest);
            rest = comment.rest;
            continue;
        }
        if (c == '[') {
            auto a = readArray(rest, depth, values);
            return {std::move(a.value), a.rest, std::move(a.err)};
        }
        if (!IsWhite(c)) return readValue(rest);
        rest.remove_prefix(1);
    }
}

Read<std::string> readName(std::string_view rest) {
    rest = trimLeftWhiteChars(rest);
    if (rest.empty() || rest[0] != '/') return Fail<std::string>(rest, "value is not a Name");
    std::size_t i = 1;
    std::string name;
    while (i < rest.size() && IsWordByte(rest[i])) {
        if (rest[i] == '#' && i + 2 < rest.size()) {
            const int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
            if (hi < 0 || lo < 0) return Fail<std::string>(rest.substr(i), "name is invalid hex code");
            name.push_back(static_cast<char>(hi * 16 + lo));
            i += 3;
            continue;
        }
        name.push_back(rest[i++]);
    }
    if (name.empty()) return Fail<std::string>(rest.substr(i), "invalid name");
    return {std::move(name), rest.substr(i), {}};
}

Read<std::string> readString(std::string_view rest) {
    rest = trimLeftWhiteChars(rest);
    if (rest.empty() || rest[0] != '(') return Fail<std::string>(rest, "value is not a String");
    std::string out;
    int depth = 0;
    std::size_t i = 1;
    while (i < rest.size()) {
        const char c = rest[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return {std::move(out), rest.substr(i + 1), {}};
            --depth;
        } else if (c == '\\') {
            if (i + 1 >= rest.size()) break;
            const char e = rest[i + 1];
            char plain = 0;
            switch (e) {
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case '(':
                case ')':
                case '\\':
                    plain = e;
                    break;
                case '\n':
                    plain = '\n';
                    break;
                case '\r':
                    plain = '\n';
                    break;
                default:
                    break;
            }
            if (plain != 0) {
                out.push_back(plain);
                i += 2;
                if (e == '\r' && i < rest.size() && rest[i] == '\n') ++i;  // CR LF after a backslash is one
                continue;
            }
            if (i + 3 >= rest.size() || !IsOctal(rest[i + 1]) || !IsOctal(rest[i + 2]) || !IsOctal(rest[i + 3]))
                return Fail<std::string>(rest.substr(i), "invalid String escaping");
            out.push_back(
                static_cast<char>(((rest[i + 1] - '0') << 6) | ((rest[i + 2] - '0') << 3) | (rest[i + 3] - '0')));
            i += 4;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return Fail<std::string>(rest.substr(rest.size()), "unterminated String");
}

Read<std::string> readHexString(std::string_view rest) {
    rest = trimLeftWhiteChars(rest);
    if (rest.empty() || rest[0] != '<') return Fail<std::string>(rest, "value is not a Hex String");
    rest.remove_prefix(1);
    std::string out;
    while (true) {
        rest = trimLeftWhiteChars(rest);
        if (rest.empty()) return Fail<std::string>(rest, "unterminated Hex String");
        if (rest[0] == '>') return {std::move(out), rest.substr(1), {}};
        if (rest.size() < 2) return Fail<std::string>(rest.substr(rest.size()), "unterminated Hex String");
        const int hi = HexValue(rest[0]), lo = HexValue(rest[1]);
        if (hi < 0 || lo < 0) return Fail<std::string>(rest, "invalid Hex String");
        out.push_back(static_cast<char>(hi * 16 + lo));
        rest.remove_prefix(2);
    }
}

Read<types::Array> readArray(std::string_view rest, int depth, std::size_t* values) {
    rest = trimLeftWhiteChars(rest);
    if (rest.empty() || rest[0] != '[') return Fail<types::Array>(rest, "value is not an Array");
    if (depth >= kMaxNesting) return Fail<types::Array>(rest, "value nested too deeply");
    rest.remove_prefix(1);
    std::vector<Object> items;
    while (true) {
        rest = trimLeftWhiteChars(rest);
        if (rest.empty()) return Fail<types::Array>(rest, "unterminated Array");
        if (rest[0] == ']') return {types::Array(std::move(items)), rest.substr(1), {}};
        auto item = readAny(rest, depth + 1, values);
        if (item.err) return {{}, item.rest, std::move(item.err)};
        items.push_back(std::move(item.value));
        rest = item.rest;
    }
}

Read<types::Dictionary> readDictionary(std::string_view rest, int depth, std::size_t* values) {
    rest = trimLeftWhiteChars(rest);
    if (!rest.starts_with("<<")) return Fail<types::Dictionary>(rest, "value is not a Dictionary");
    if (depth >= kMaxNesting) return Fail<types::Dictionary>(rest, "value nested too deeply");
    rest.remove_prefix(2);
    // Entries are collected and the dictionary made once; past a few keys a key met again is found
    // through an index, so a dictionary of many keys costs no search per key.
    std::vector<types::Dictionary::Entry> entries;
    std::unordered_map<std::string, std::size_t> index;
    constexpr std::size_t kIndexFrom = 16;
    while (true) {
        rest = trimLeftWhiteChars(rest);
        if (rest.starts_with(">>")) return {types::Dictionary(std::move(entries)), rest.substr(2), {}};
        if (rest.starts_with("%")) {
            rest = readComment(rest).rest;
            continue;
        }
        if (rest.empty()) return Fail<types::Dictionary>(rest, "dictionary end not found");
        auto key = readName(rest);
        if (key.err) return {{}, key.rest, std::move(key.err)};
        auto value = readAny(key.rest, depth + 1, values);
        if (value.err) return {{}, value.rest, std::move(value.err)};
        rest = value.rest;
        if (entries.size() == kIndexFrom && index.empty())
            for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
        std::size_t at = entries.size();
        if (index.empty()) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (entries[i].first == key.value) at = i;
        } else if (auto it = index.find(key.value); it != index.end()) {
            at = it->second;
        }
        if (at < entries.size()) {
            entries[at].second = std::move(value.value);  // a key met again replaces the earlier value
        } else {
            if (!index.empty()) index.emplace(key.value, entries.size());
            entries.emplace_back(std::move(key.value), std::move(value.value));
        }
    }
}

Read<std::string> readComment(std::string_view rest) {
    rest = trimLeftWhiteChars(rest);
    if (rest.empty() || rest[0] != '%') return Fail<std::string>(rest, "value is not a comment");
    std::size_t end = 1;
    while (end < rest.size() && rest[end] != '\n' && rest[end] != '\r') ++end;
    std::string text(rest.substr(1, end - 1));
    if (end < rest.size()) {
        if (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ++end;
        ++end;
    }
    return {std::move(text), rest.substr(end), {}};
}

}  // namespace pdfcraft::parser::internal
