#include "lib/helpers/html.h"

namespace lib::helpers {

void AppendHTMLEscaped(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view rep;
        switch (text[i]) {
            case '&':
                rep = "&amp;";
                break;
            case '\'':
                rep = "&#39;";
                break;
            case '<':
                rep = "&lt;";
                break;
            case '>':
                rep = "&gt;";
                break;
            case '"':
                rep = "&#34;";
                break;
            default:
                continue;
        }
        out.append(text.substr(from, i - from)).append(rep);
        from = i + 1;
    }
    out.append(text.substr(from));
}

std::string HTMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendHTMLEscaped(out, text);
    return out;
}

}  // namespace lib::helpers
