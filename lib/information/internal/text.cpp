#include "lib/information/internal/text.h"

#include <cerrno>
#include <charconv>

#include <fcntl.h>
#include <unistd.h>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/files.h"
#include "lib/utf8/utf8.h"

namespace lib::information::internal {

namespace errors = lib::log::errors;

std::vector<std::string_view> SplitLines(std::string_view text, std::string& scratch) {
    scratch.clear();
    scratch.reserve(text.size());
    for (char c : text)
        if (c != '\r') scratch.push_back(c);
    std::vector<std::string_view> lines;
    std::string_view rest(scratch);
    for (;;) {
        const auto nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::string_view> SplitFields(std::string_view line, char sep) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto p = line.find(sep);
        fields.push_back(line.substr(0, p));
        if (p == std::string_view::npos) break;
        line.remove_prefix(p + 1);
    }
    return fields;
}

std::int64_t ParseInt(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return 0;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
    return v;
}

std::string Lower(std::string_view s) { return eventmodel::collate::FoldCase(s); }

std::string Upper(std::string_view s) { return eventmodel::collate::ToUpper(s); }

std::string Capitalize(std::string_view s) {
    if (s.empty()) return {};
    const std::size_t first = lib::utf8::Decode(s, 0).size;
    return Upper(s.substr(0, first)) + std::string(s.substr(first));
}

std::string JoinPath(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

errors::Result<std::string> ReadWholeFile(const std::string& path) { return helpers::ReadFile(path); }

}  // namespace lib::information::internal
