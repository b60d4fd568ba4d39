#include "lib/helpers/text.h"

#include <re2/re2.h>

#include <array>
#include <string>
#include <vector>

#include "lib/helpers/accents.h"
#include "lib/helpers/internal/unicase.h"

namespace lib::helpers {

namespace {

bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ASCIILower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ASCIILowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ASCIILower(c);
    return out;
}

// True when a language code (1 to 4 ASCII letters and a colon) starts at s[pos].
bool LangCodeAt(std::string_view s, std::size_t pos) {
    std::size_t n = 0;
    while (pos + n < s.size() && n < 5 && IsASCIILetter(s[pos + n])) ++n;
    return n >= 1 && n <= 4 && pos + n < s.size() && s[pos + n] == ':';
}

// The parts "code:value" of a braced multi-language text. A run of an odd number of "|" directly
// followed by a code separates parts; text before the first code belongs to no part.
std::vector<std::string_view> SplitByLangCode(std::string_view text) {
    std::vector<std::string_view> parts;
    if (text.size() <= 2) return parts;
    const std::string_view inner = text.substr(1, text.size() - 2);
    std::size_t start = LangCodeAt(inner, 0) ? 0 : std::string_view::npos;
    std::size_t i = 0;
    while (i < inner.size()) {
        if (inner[i] != '|') {
            ++i;
            continue;
        }
        std::size_t run = 0;
        while (i + run < inner.size() && inner[i + run] == '|') ++run;
        if (run % 2 == 1 && LangCodeAt(inner, i + run)) {
            if (start != std::string_view::npos) parts.push_back(inner.substr(start, i - start));
            start = i + run;
        }
        i += run;
    }
    if (start != std::string_view::npos) parts.push_back(inner.substr(start));
    return parts;
}

std::string UnescapeBars(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(value[i]);
        if (value[i] == '|' && i + 1 < value.size() && value[i + 1] == '|') ++i;
    }
    return out;
}

struct LangPart {
    std::string code;  // lower-cased, "cz" read as "cs"
    std::string value;
};

// The system's e-mail pattern, in RE2 syntax.
constexpr std::string_view kEmailPattern =
    R"(^(((([a-zA-Z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])+(\.([a-zA-Z]|\d|[!#\$%&'\*\+\-\/=\?\^_`{\|}~]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])+)*)|((\x22)((((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(([\x01-\x08\x0b\x0c\x0e-\x1f\x7f]|\x21|[\x23-\x5b]|[\x5d-\x7e]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(\([\x01-\x09\x0b\x0c\x0d-\x7f]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}]))))*(((\x20|\x09)*(\x0d\x0a))?(\x20|\x09)+)?(\x22)))@((([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])([a-zA-Z]|\d|-|\.|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-zA-Z]|\d|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])))\.)+(([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])|(([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])([a-zA-Z]|\d|-|_|~|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])*([a-zA-Z]|[\x{00A0}-\x{D7FF}\x{F900}-\x{FDCF}\x{FDF0}-\x{FFEF}])))\.?$)";

const RE2& EmailPattern() {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        options.set_never_capture(true);
        return RE2(re2::StringPiece(kEmailPattern.data(), kEmailPattern.size()), options);
    }();
    return pattern;
}

// Compiled when the program starts, so no request pays for it.
[[maybe_unused]] const bool kEmailPatternReady = EmailPattern().ok();

}  // namespace

namespace {

bool isMultiLanguage(std::string_view text) {
    return text.size() >= 2 && text.front() == '{' && text.back() == '}' && text[1] != '"';
}

}  // namespace

std::string_view TextView(std::string_view text, std::string_view lang, std::string& scratch) {
    if (!isMultiLanguage(text)) return text;
    scratch = Text(text, lang);
    return scratch;
}

std::string Text(std::string_view text, std::string_view lang) {
    if (!isMultiLanguage(text)) return std::string(text);

    std::vector<LangPart> parts;
    for (std::string_view raw : SplitByLangCode(text)) {
        const std::size_t colon = raw.find(':');
        LangPart part{ASCIILowerCopy(raw.substr(0, colon)), UnescapeBars(raw.substr(colon + 1))};
        if (part.code == "cz") part.code = "cs";
        parts.push_back(std::move(part));
    }

    std::vector<std::string> wanted;
    const std::string lower = lang.empty() ? std::string("de") : ASCIILowerCopy(lang);
    for (std::size_t start = 0;;) {
        const std::size_t dash = lower.find('-', start);
        wanted.push_back(lower.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }

    const LangPart* fallback = nullptr;
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
        for (const LangPart& part : parts) {
            if (part.code == *it) return part.value;
            if (fallback == nullptr || fallback->value.empty() || part.code == "en") fallback = &part;
        }
    }
    return fallback != nullptr ? fallback->value : std::string();
}

std::string ReduceChars(std::string_view text, std::string_view allowed) {
    std::array<bool, 128> keep{};
    for (char c : allowed) {
        if (static_cast<unsigned char>(c) < 0x80) keep[static_cast<unsigned char>(c)] = true;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && keep[b]) out.push_back(c);
    }
    return out;
}

std::string ReplaceForSmartSearch(std::string_view text) {
    // Second bytes of the two-byte forms C3 xx (U+00C0 to U+00FF) and their replacement.
    static constexpr auto kFold = [] {
        std::array<char, 64> fold{};
        auto set = [&](unsigned char second, char to) { fold[second - 0x80] = to; };
        set(0x9F, 's');  // ß
        for (unsigned char b : {0xA0, 0xA1, 0xA2, 0xA4}) set(b, 'a');
        for (unsigned char b : {0xA8, 0xA9, 0xAA}) set(b, 'e');
        for (unsigned char b : {0xAC, 0xAD, 0xAE}) set(b, 'i');
        for (unsigned char b : {0xB2, 0xB3, 0xB4, 0xB6}) set(b, 'o');
        for (unsigned char b : {0xB9, 0xBA, 0xBB, 0xBC}) set(b, 'u');
        return fold;
    }();
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 'c') {
            out.push_back('k');
        } else if (static_cast<unsigned char>(c) == 0xC3 && i + 1 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const char to = second >= 0x80 && second < 0xC0 ? kFold[second - 0x80] : 0;
            if (to != 0) {
                out.push_back(to);
                ++i;
            } else {
                out.push_back(c);
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string ValidFileName(std::string_view text) {
    std::string folded = RemoveAccents(text);
    std::string out;
    out.reserve(folded.size());
    for (char c : folded) {
        const bool ok = IsASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ' ' || c == '_' || c == '.' ||
                        c == '(' || c == ')';
        if (ok) out.push_back(c);
    }
    return out;
}

bool IsEmailValid(std::string_view text) {
    if (text.size() < 3 || text.size() > 254 || text.back() == '.') return false;
    return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), EmailPattern());
}

bool IsEmailValidList(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t start = 0;;) {
        const std::size_t semi = text.find(';', start);
        const std::string_view item =
            internal::TrimSpace(text.substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (!IsEmailValid(item)) return false;
        if (semi == std::string_view::npos) return true;
        start = semi + 1;
    }
}

namespace {
std::string percentEscape(std::string_view text, bool blankAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (char c : text) {
        const bool plain = IsASCIILetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(c);
        } else if (c == ' ' && blankAsPlus) {
            out.push_back('+');
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}
}  // namespace

std::string URLEscape(std::string_view text) { return percentEscape(text, false); }

std::string QueryEscape(std::string_view text) { return percentEscape(text, true); }

std::string ExpressionString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

std::string_view TrimSpace(std::string_view text) { return internal::TrimSpace(text); }

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string ToLower(std::string_view text) { return internal::UnicodeLower(text); }

std::string ToUpper(std::string_view text) { return internal::UnicodeUpper(text); }

void ToUpperInto(std::string_view text, std::string& out) { internal::UnicodeUpperInto(text, out); }

std::string Ordinal(std::int64_t n) {
    std::string out = std::to_string(n);
    const std::int64_t last = n % 10;
    const std::int64_t lastTwo = n % 100;
    if (n <= 0 || (lastTwo >= 11 && lastTwo <= 13)) {
        out += "th";
    } else if (last == 1) {
        out += "st";
    } else if (last == 2) {
        out += "nd";
    } else if (last == 3) {
        out += "rd";
    } else {
        out += "th";
    }
    return out;
}

}  // namespace lib::helpers
