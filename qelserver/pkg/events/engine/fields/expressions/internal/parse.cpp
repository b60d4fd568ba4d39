#include "qelserver/pkg/events/engine/fields/expressions/internal/parse.h"

#include <algorithm>

#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::expressions::internal {

using lib::helpers::TrimSpace;

bool HasTriggerCharacter(std::string_view text) {
    return text.find_first_of("+-*/:%&{}[]()=<>#\"';\\^ ") != std::string_view::npos;
}

std::shared_ptr<const Operator> IsOperatorBeginning(std::string_view rest, const Functions& functions,
                                                    std::size_t& length) {
    char upper[Functions::kMaxOperatorLength];
    const std::size_t most = std::min(rest.size(), Functions::kMaxOperatorLength);
    for (std::size_t i = 0; i < most; ++i) {
        const char c = rest[i];
        upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (std::size_t n = most; n > 0; --n) {
        if (auto op = functions.GetOperator(std::string_view(upper, n))) {
            length = n;
            return op;
        }
    }
    return nullptr;
}

std::vector<std::string_view> SplitParts(std::string_view text, const Functions& functions) {
    std::vector<std::string_view> parts;
    bool inQuote = false;
    bool inDate = false;
    int brackets = 0;
    int parens = 0;
    std::size_t c = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') inQuote = !inQuote;
        if (inQuote) continue;
        if (ch == '[') {
            ++brackets;
        } else if (ch == ']' && brackets > 0) {
            --brackets;
        }
        if (brackets > 0) continue;
        if (ch == '(') {
            ++parens;
        } else if (ch == ')') {
            if (parens == 0) {
                // An unmatched ")" ends the text.
                if (c < i) parts.push_back(TrimSpace(text.substr(c, i - c)));
                return parts;
            }
            --parens;
        }
        if (parens > 0) continue;
        if (ch == '#') inDate = !inDate;
        if (inDate) continue;
        if (i + 1 == text.size()) {
            parts.push_back(TrimSpace(text.substr(c)));
            break;
        }
        std::size_t length = 0;
        const auto op = IsOperatorBeginning(text.substr(i + 1), functions, length);
        if (!op) continue;
        // Word operators and "&" need a separator before them, so that names may contain their letters.
        if (op->AddSpace() && ch != ' ' && ch != '\t' && ch != ')' && ch != ']' && ch != '#' && ch != '"') continue;
        // An operand may begin with a sign: "5 * -3".
        const std::string_view operand = TrimSpace(text.substr(c, i + 1 - c));
        if (operand.empty()) continue;
        parts.push_back(operand);
        parts.push_back(text.substr(i + 1, length));
        c = i + 1 + length;
        i = c - 1;
    }
    return parts;
}

std::vector<std::string_view> SplitFuncParams(std::string_view text) {
    std::vector<std::string_view> params;
    if (TrimSpace(text).empty()) return params;
    bool inQuote = false;
    int brackets = 0;
    int parens = 0;
    std::size_t s = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"') {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote) continue;
        if (ch == '[') {
            ++brackets;
            continue;
        }
        if (ch == ']') {
            --brackets;
            continue;
        }
        if (brackets > 0) continue;
        if (ch == '(') {
            ++parens;
            continue;
        }
        if (ch == ')') {
            if (parens == 0) return {};
            --parens;
            continue;
        }
        if (parens > 0) continue;
        if (ch == ';') {
            params.push_back(TrimSpace(text.substr(s, i - s)));
            s = i + 1;
        }
    }
    const std::string_view last = TrimSpace(text.substr(s));
    if (!last.empty() || params.empty()) params.push_back(last);
    return params;
}

namespace {

void appendQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

std::string ConvertFullTextExp(std::string_view text) {
    std::string out = "(";
    int depth = 0;
    bool inQuote = false;
    std::size_t pending = 0;  // start of the literal text not written yet
    std::size_t bracketStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '"' && depth > 0) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote) continue;
        if (ch == '[' && depth == 0) {
            if (pending < i) {
                appendQuoted(out, text.substr(pending, i - pending));
                out += " & ";
            }
            bracketStart = i;
            ++depth;
        } else if (ch == ']' && depth > 0) {
            if (depth == 1) {
                out += text.substr(bracketStart, i + 1 - bracketStart);
                if (i + 1 != text.size()) out += " & ";
                pending = i + 1;
            }
            --depth;
        }
    }
    if (pending < text.size() && depth == 0) appendQuoted(out, text.substr(pending));
    out.push_back(')');
    return out;
}

}  // namespace qelserver::events::engine::fields::expressions::internal
