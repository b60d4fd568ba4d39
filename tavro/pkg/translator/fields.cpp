// Field names inside expressions, to the user's language and back. The scanner walks the text once,
// keeping a stack of the scopes it is in; it cuts the text only at ASCII characters, so UTF-8 sequences
// always stay whole, and whatever it does not recognise it copies.
#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "lib/helpers/accents.h"
#include "lib/helpers/text.h"
#include "lib/utf8/utf8.h"
#include "tavro/pkg/translator/scope/scope.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::translator {

namespace {

using namespace scope;
using std::string_view;
constexpr std::size_t npos = string_view::npos;

// Functions whose string arguments hold expressions of their own.
constexpr string_view kDFuncs[] = {"DCOUNT", "DCOUNTDISTINCT", "DSUM",  "DMIN",    "DAVG",
                                   "DMAX",   "DFIRST",         "DLAST", "DCONCAT", "DQUANTILE"};
// Field families that take a number behind their name.
constexpr string_view kAllowedIdFields[] = {"TS",       "RANK",        "TIMETEXT",    "TIME",   "TIMESET",
                                            "TIMEINFO", "ROUNDEDTIME", "DECIMALTIME", "RANKMAX"};

// Nested full texts and strings deeper than this are copied as they stand: each level is a call, and a
// text made of thousands of "#[" must not run the stack out.
constexpr int kMaxDepth = 64;

enum class Direction { ToUser, Back };

bool equalsUpperASCII(string_view s, string_view upper) {
    if (s.size() != upper.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i] >= 'a' && s[i] <= 'z' ? char(s[i] - 32) : s[i];
        if (c != upper[i]) return false;
    }
    return true;
}

bool isASCII(string_view s) {
    return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void appendUpper(string_view s, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + s.size());
    char* p = out.data() + start;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (static_cast<unsigned char>(c) >= 0x80) {  // beyond ASCII: Unicode's upper case
            out.resize(start);
            out += lib::helpers::ToUpper(s);
            return;
        }
        p[i] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    }
}

// Whether the text holds a double quote or a bracket (one pass, not one search per character).
bool hasQuoteOrBracket(string_view s) {
    for (const char c : s) {
        if (c == '"' || c == '[' || c == ']') return true;
    }
    return false;
}

// Every character a Unicode letter or decimal digit; true for "".
bool isUnicodeAlphaNumeric(string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            ++i;
            continue;
        }
        const auto r = lib::utf8::Decode(s, i);
        if (!r.valid || !(u_isalpha(UChar32(r.cp)) || u_isdigit(UChar32(r.cp)))) return false;
        i += r.size;
    }
    return true;
}

// The length of the name in "name]" when the name is one or more Unicode letters, numbers or dots
// followed by "]"; npos otherwise.
std::size_t simpleBracket(string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] != ']') {
        const char c = s[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') {
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) return npos;
        const auto r = lib::utf8::Decode(s, i);
        if (r.cp != '.' && (!r.valid || (U_GET_GC_MASK(UChar32(r.cp)) & (U_GC_L_MASK | U_GC_N_MASK)) == 0)) return npos;
        i += r.size;
    }
    return i > 0 && i < s.size() ? i : npos;
}

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool regexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether an opening tag with at least one attribute starts at s[g] ("<a href=x>").
bool htmlTagAt(string_view s, std::size_t g) {
    std::size_t i = g + 1;
    if (i >= s.size() || !((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) return false;
    while (++i < s.size() && asciiAlnum(s[i])) {
    }
    if (i >= s.size() || !regexSpace(s[i])) return false;
    const std::size_t close = s.find('>', i);
    return close != npos && close - i >= 2;
}

// The ASCII word directly before s[g].
string_view wordBefore(string_view s, std::size_t g) {
    std::size_t b = g;
    while (b > 0 && asciiAlnum(s[b - 1])) --b;
    return s.substr(b, g - b);
}

bool isDFunc(string_view name) {
    return std::ranges::any_of(kDFuncs, [&](string_view f) { return equalsUpperASCII(name, f); });
}

bool isAllowedIdField(string_view upper) {
    return std::ranges::find(kAllowedIdFields, upper) != std::end(kAllowedIdFields);
}

// Scratch room for the lookup keys, reused by every translation of the thread.
struct Scratch {
    std::string key;
    std::string name;
};

class Scanner {
public:
    Scanner(const Translation& t, Direction dir) : t_(t), dir_(dir), s_(scratch()) {}

    void translateFieldGradually(string_view text, TranslationScope& st, std::string& out) {
        while (!text.empty()) {
            const std::size_t before = text.size();
            text = translateAny(text, st, out);
            if (text.size() >= before) {  // never the case by the rules; a guard against looping
                const std::size_t n = lib::utf8::Decode(text, 0).size;
                out.append(text.substr(0, n));
                text.remove_prefix(n);
            }
        }
    }

private:
    static Scratch& scratch() {
        thread_local Scratch s;
        return s;
    }

    // The text of prefix + the name upper-cased (accents removed first when asked); "" when missing.
    string_view lookup(string_view prefix, string_view name, bool removeAccents) {
        s_.key.assign(prefix);
        if (removeAccents && !isASCII(name)) {
            appendUpper(lib::helpers::RemoveAccents(name), s_.key);
        } else {
            appendUpper(name, s_.key);
        }
        return t_.Lookup(s_.key);
    }

    bool translatePureField(string_view name, std::string& out) {
        const string_view found =
            dir_ == Direction::ToUser ? lookup("GEN_FIELDS_", name, false) : lookup("GEN_FIELDSBACK_", name, true);
        if (found.empty()) return false;
        out += found;
        return true;
    }

    bool translateIdField(string_view name, std::string& out) {
        // A family name of A-Z, then digits, the last of which may be a "P": RANK1P, TIME12.
        std::string& u = s_.name;
        u.clear();
        if (isASCII(name)) {
            appendUpper(name, u);
        } else {
            appendUpper(lib::helpers::RemoveAccents(name), u);
        }
        std::size_t cut = 0;
        while (cut < u.size() && u[cut] >= 'A' && u[cut] <= 'Z') ++cut;
        if (cut == 0 || cut == u.size()) return false;
        for (std::size_t i = cut; i < u.size(); ++i) {
            const bool digit = u[i] >= '0' && u[i] <= '9';
            if (!digit && !(i + 1 == u.size() && u[i] == 'P')) return false;
        }
        const string_view prefix = string_view(u).substr(0, cut);
        string_view family;
        if (dir_ == Direction::ToUser) {
            if (!isAllowedIdField(prefix)) return false;
            family = lookup("GEN_FIELDS_", prefix, false);
        } else {
            family = lookup("GEN_FIELDSBACK_", prefix, false);
            if (!isAllowedIdField(family)) return false;
        }
        if (family.empty()) return false;
        out += family;
        for (std::size_t i = cut; i < u.size(); ++i) out.push_back(u[i] == 'P' ? 'p' : u[i]);
        return true;
    }

    // Translates a piece from the start of text; returns the rest.
    string_view translateAny(string_view text, TranslationScope& st, std::string& out) {
        if (text.empty()) return text;
        if (!st.stack.empty() && st.Top().translateFields && !hasQuoteOrBracket(text)) {
            if (translatePureField(text, out) || translateIdField(text, out)) return {};
        }
        if (lib::helpers::TrimSpace(text).starts_with('#')) return translateFullTextExpression(text, st, out);

        for (std::size_t g = 0; g < text.size(); ++g) {
            const char c = text[g];
            const string_view before = text.substr(0, g);
            const string_view after = text.substr(g + 1);
            switch (c) {
                case '\t':
                case '\n':
                case '\r':
                    st.ClearTop();
                    break;
                case '"':
                    if (st.Has(ScopeDFunctionBrackets)) {  // the end of a domain function's string
                        translateFieldGradually(before, st, out);
                        out.push_back('"');
                        return after;
                    }
                    st.ClearTop();
                    out += before;
                    return translateQuotes(after, st, out);
                case '(':
                    st.Push(isDFunc(wordBefore(text, g)) ? ScopeDFunction : ScopeParentheses, false);
                    out += text.substr(0, g + 1);
                    return after;
                case ')':
                    translateFieldGradually(before, st, out);
                    if (!st.stack.empty() && (st.Top().scope == ScopeParentheses || st.Top().scope == ScopeDFunction))
                        st.Pop();
                    if (after.empty() || after[0] != '.') st.ClearTop();
                    out.push_back(')');
                    return after;
                case '.':
                    if (g == 0) {
                        if (isUnicodeAlphaNumeric(after)) {
                            out.push_back('.');
                            translateFieldGradually(after, st, out);
                            return {};
                        }
                        break;
                    }
                    if (!st.stack.empty() && st.Top().translateFields && !after.empty())
                        return dotted(text, g, st, out);
                    break;
                case ':':
                case ';':
                    st.ClearTop();
                    out += text.substr(0, g + 1);
                    return after;
                case '<':
                    if (!htmlTagAt(text, g)) break;
                    st.Push(ScopeHTMLTag, false);
                    out += text.substr(0, g + 1);
                    return after;
                case '>':
                    if (!st.stack.empty() && st.Top().scope == ScopeHTMLTag) st.Pop();
                    out += text.substr(0, g + 1);
                    return after;
                case '[': {
                    st.Push(ScopeBrackets, true);
                    out += text.substr(0, g + 1);
                    const std::size_t n = simpleBracket(after);
                    if (n == npos) return after;
                    translateFieldGradually(after.substr(0, n), st, out);
                    st.Pop();
                    out.push_back(']');
                    return after.substr(n + 1);
                }
                case ']':
                    translateFieldGradually(before, st, out);
                    if (!st.stack.empty()) {
                        const auto k = st.Top().scope;
                        if (k == ScopeBrackets || k == ScopeFullTextBrackets || k == ScopeDFunctionBrackets) st.Pop();
                    }
                    out.push_back(']');
                    return after;
                default:
                    break;
            }
        }
        out += text;
        return {};
    }

    // "Contest.Name": the dotted name when the table has it, else the part before the dot alone.
    string_view dotted(string_view text, std::size_t g, TranslationScope& st, std::string& out) {
        string_view head = text.substr(0, g);
        const bool lead = head.starts_with('.');
        if (lead) head.remove_prefix(1);
        string_view next = text.substr(g + 1);
        next = next.substr(0, next.find('.'));
        if (!head.empty() && !next.empty() && isUnicodeAlphaNumeric(head) && isUnicodeAlphaNumeric(next)) {
            const std::size_t mark = out.size();
            if (lead) out.push_back('.');
            const string_view name = text.substr(lead ? 1 : 0, g + 1 + next.size() - (lead ? 1 : 0));
            if (translatePureField(name, out)) return text.substr(g + 1 + next.size());
            out.resize(mark);
        }
        translateFieldGradually(text.substr(0, g), st, out);
        return text.substr(g);
    }

    // Feeds text through translateAny until a piece ends with "]" at the stack depth `depth`; returns the rest,
    // and in *quoteEnd whether a piece ended with a double quote first (only when asked).
    string_view untilClosed(string_view text, TranslationScope& st, std::size_t depth, std::string& out,
                            bool* quoteEnd) {
        while (!text.empty()) {
            const std::size_t mark = out.size();
            const std::size_t before = text.size();
            text = translateAny(text, st, out);
            if (text.size() >= before) {
                const std::size_t n = lib::utf8::Decode(text, 0).size;
                out.append(text.substr(0, n));
                text.remove_prefix(n);
            }
            if (out.size() == mark) continue;
            if (out.back() == ']' && st.Len() == depth) return text;
            if (quoteEnd != nullptr && out.back() == '"') {
                *quoteEnd = true;
                return text;
            }
        }
        return text;
    }

    struct Depth {
        int& d;
        explicit Depth(int& v) : d(++v) {}
        ~Depth() { --d; }
    };

    // A text beginning with "#": copied, with only its brackets translated; inside parentheses an
    // unquoted ")" or ";" ends it.
    string_view translateFullTextExpression(string_view text, TranslationScope& st, std::string& out) {
        Depth depth(depth_);
        if (depth_ > kMaxDepth) {
            out += text;
            return {};
        }
        const bool insideParens =
            !st.stack.empty() && (st.Top().scope == ScopeParentheses || st.Top().scope == ScopeDFunction);
        st.Push(ScopeFullText, false);
        const std::size_t d = st.Len();
        bool inQuotes = false;
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                inQuotes = !inQuotes;
            } else if (insideParens && !inQuotes && (c == ')' || c == ';')) {
                st.Pop();
                return text.substr(i);
            } else if (c == '[') {
                st.Push(ScopeFullTextBrackets, true);
                out.push_back('[');
                const string_view rest = text.substr(i + 1);
                if (const std::size_t n = simpleBracket(rest); n != npos) {
                    translateFieldGradually(rest.substr(0, n), st, out);
                    st.Pop();
                    out.push_back(']');
                    i += n + 2;
                } else {
                    i = text.size() - untilClosed(rest, st, d, out, nullptr).size();
                }
                continue;
            }
            out.push_back(c);
            ++i;
        }
        st.Pop();
        return {};
    }

    // The text behind an opening double quote.
    string_view translateQuotes(string_view text, TranslationScope& st, std::string& out) {
        if (!st.stack.empty() && st.Top().scope == ScopeDFunction)
            return translateQuotesDFunc(text, *st.Top().innerScope, out);
        if (!st.stack.empty() && st.Top().scope == ScopeHTMLTag) {
            return translateQuotesHTMLTag(text, out);
        }
        out.push_back('"');
        const std::size_t q = text.find('"');
        if (q == npos) {
            out += text;
            return {};
        }
        out += text.substr(0, q + 1);
        return text.substr(q + 1);
    }

    string_view translateQuotesDFunc(string_view text, TranslationScope& inner, std::string& out) {
        return quotedExpression(text, inner, ScopeDFunctionBrackets, out);
    }

    // An attribute of an HTML tag: its brackets are expressions of their own, on a fresh stack.
    string_view translateQuotesHTMLTag(string_view text, std::string& out) {
        TranslationScope fresh;
        fresh.Push(ScopeRoot, true);
        return quotedExpression(text, fresh, ScopeBrackets, out);
    }

    // A string whose brackets are expressions (a domain function's argument, an HTML attribute), on
    // the given stack, up to its closing quote.
    string_view quotedExpression(string_view text, TranslationScope& st, TranslationScopeType bracket,
                                 std::string& out) {
        Depth depth(depth_);
        out.push_back('"');
        if (depth_ > kMaxDepth) {
            out += text;
            return {};
        }
        std::size_t i = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                out.push_back('"');
                return text.substr(i + 1);
            }
            if (c == '[') {
                st.Push(bracket, true);
                out.push_back('[');
                const string_view rest = text.substr(i + 1);
                if (const std::size_t n = simpleBracket(rest); n != npos) {
                    translateFieldGradually(rest.substr(0, n), st, out);
                    st.Pop();
                    out.push_back(']');
                    i += n + 2;
                    continue;
                }
                ++i;
            }
            if (st.Len() > 1) {  // an open bracket: expressions until it closes
                bool quoteEnd = false;
                const string_view rest = untilClosed(text.substr(i), st, 1, out, &quoteEnd);
                if (quoteEnd) return rest;
                i = text.size() - rest.size();
                continue;
            }
            out.push_back(c);
            ++i;
        }
        return {};
    }

    const Translation& t_;
    Direction dir_;
    Scratch& s_;
    int depth_ = 0;
};

std::string translateField(const Translation& t, string_view text, Direction dir) {
    if (text.empty()) return {};
    const bool desc = text.size() > 5 && equalsUpperASCII(text.substr(text.size() - 5), " DESC");
    if (desc) text.remove_suffix(5);
    std::string out;
    out.reserve(2 * text.size() + 5);
    // One stack per thread, reused: a translation never calls another on the same thread.
    thread_local TranslationScope st;
    st.stack.clear();
    st.Push(ScopeRoot, true);
    Scanner(t, dir).translateFieldGradually(text, st, out);
    if (desc) out += " DESC";
    return out;
}

}  // namespace

std::string Translation::TranslateField(std::string_view text) const {
    return translateField(*this, text, Direction::ToUser);
}

std::string Translation::TranslateFieldBack(std::string_view text) const {
    return translateField(*this, text, Direction::Back);
}

}  // namespace tavro::translator
