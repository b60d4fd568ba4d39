// Stack capture keeps raw return addresses only; names, files and lines are looked up when printed.
#define BOOST_STACKTRACE_USE_BACKTRACE 1
#include <boost/stacktrace.hpp>

#include <charconv>

#include "lib/log/errors/internal/links.h"

namespace lib::log::errors {
namespace internal {

[[gnu::noinline]] std::shared_ptr<const StackRecord> CaptureStack() {
    auto rec = std::make_shared<StackRecord>();
    // One extra slot: safe_dump_to ends the list with a null frame. Skip this function itself.
    const void* buf[kMaxFrames + 1];
    const std::size_t n = boost::stacktrace::safe_dump_to(1, buf, sizeof buf);
    for (std::size_t i = 0; i < n && i < kMaxFrames && buf[i]; ++i) rec->frames[rec->count++] = reinterpret_cast<std::uintptr_t>(buf[i]);
    return rec;
}

FrameInfo Symbolize(std::uintptr_t frame) {
    FrameInfo info;
    if (frame == 0) return info;
    // Look up the call instruction, not the return address.
    const boost::stacktrace::frame f(reinterpret_cast<const void*>(frame - 1));
    info.name = f.name();
    if (!info.name.empty()) {
        info.file = f.source_file();
        info.line = f.source_line();
    }
    return info;
}

namespace {

bool IsOpen(char c) { return c == '(' || c == '<' || c == '{' || c == '['; }
bool IsClose(char c) { return c == ')' || c == '>' || c == '}' || c == ']'; }

// A component made of lower-case letters, digits and '_' (our namespaces), or an anonymous namespace.
bool IsNamespaceLike(std::string_view c) {
    if (c == "(anonymous namespace)") return true;
    if (c.empty()) return false;
    for (char ch : c)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    return true;
}

}  // namespace

std::string ShortName(std::string_view name) {
    if (const auto clone = name.find(" [clone"); clone != std::string_view::npos) name = name.substr(0, clone);
    // Drop the parameter list (and qualifiers after it): the last top-level "(...)".
    if (const auto close = name.rfind(')'); close != std::string_view::npos) {
        int depth = 0;
        for (std::size_t i = close + 1; i-- > 0;) {
            if (IsClose(name[i])) ++depth;
            else if (IsOpen(name[i]) && --depth == 0) {
                if (name[i] == '(' && i > 0) name = name.substr(0, i);
                break;
            }
        }
    }
    // Drop a return type: text up to the last top-level blank.
    {
        int depth = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (IsOpen(name[i])) ++depth;
            else if (IsClose(name[i])) --depth;
            else if (name[i] == ' ' && depth == 0 && !name.substr(0, i).ends_with("operator")) start = i + 1;
        }
        name = name.substr(start);
    }
    // Drop leading namespace components.
    int depth = 0;
    std::size_t compStart = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (IsOpen(name[i])) ++depth;
        else if (IsClose(name[i])) --depth;
        else if (depth == 0 && name[i] == ':' && name[i + 1] == ':') {
            if (!IsNamespaceLike(name.substr(compStart, i - compStart))) break;
            compStart = i + 2;
            ++i;
        }
    }
    return std::string(name.substr(compStart));
}

std::string StackText(const StackRecord& rec, int skip) {
    std::string out;
    const std::size_t first = skip > 0 ? std::size_t(skip) : 0;
    for (std::size_t i = first; i < rec.count; ++i) {
        FrameInfo info = Symbolize(rec.frames[i]);
        std::string name = info.name.empty() ? "unknown" : ShortName(info.name);
        if (info.file.empty()) info.file = "unknown";
        if (info.name.empty()) info.line = 0;
        const std::string& file = info.file;
        out.reserve(out.size() + file.size() + std::max<std::size_t>(name.size() + 1, 25) + 20 + 8);
        out += "    > ";
        out += name;
        if (name.size() < 24) out.append(24 - name.size(), ' ');
        out += ' ';
        out += file;
        out += ':';
        char digits[24];
        auto r = std::to_chars(digits, digits + sizeof digits, info.line);
        out.append(digits, r.ptr);
        out += '\n';
    }
    return out;
}

}  // namespace internal

namespace {
std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

bool FormatFrame(std::string& out, const lib::gofmt::FormatSpec& fspec, Frame frame) {
    const internal::FrameInfo info = internal::Symbolize(frame.pc);
    const bool known = !info.name.empty();
    const std::string file = known && !info.file.empty() ? info.file : "unknown";
    const std::size_t line = known ? info.line : 0;
    switch (fspec.verb) {
        case 's':
            if (fspec.plus) {
                out += known ? info.name : "unknown";
                out += "\n\t";
                out += file;
            } else {
                out += BaseName(file);
            }
            return true;
        case 'd': out += std::to_string(line); return true;
        case 'f':
            out += file;
            if (fspec.plus) {
                out += ':';
                out += std::to_string(line);
            }
            return true;
        case 'n': {
            lib::gofmt::FormatSpec pad;
            pad.width = fspec.width;
            pad.minus = true;
            const std::string name = !known ? "unknown" : fspec.plus ? info.name : internal::ShortName(info.name);
            lib::gofmt::AppendPadded(out, pad, name);
            return true;
        }
        case 'v': {
            lib::gofmt::FormatSpec s = fspec;
            s.verb = 's';
            FormatFrame(out, s, frame);
            out += ':';
            out += std::to_string(line);
            return true;
        }
        default: return true;  // other verbs print nothing
    }
}

bool FormatStackTrace(std::string& out, const lib::gofmt::FormatSpec& fspec, const StackTrace& trace) {
    lib::gofmt::FormatSpec each = fspec;
    each.width = -1;
    switch (fspec.verb) {
        case 'v':
            if (fspec.plus) {
                for (Frame f : trace) {
                    out += '\n';
                    FormatFrame(out, each, f);
                }
                return true;
            }
            if (fspec.sharp) {
                out += "errors.StackTrace{";
                for (std::size_t i = 0; i < trace.size(); ++i) {
                    if (i) out += ", ";
                    out += lib::gofmt::Sprintf("0x%x", trace[i].pc);
                }
                out += '}';
                return true;
            }
            [[fallthrough]];
        case 's':
            out += '[';
            for (std::size_t i = 0; i < trace.size(); ++i) {
                if (i) out += ' ';
                FormatFrame(out, each, trace[i]);
            }
            out += ']';
            return true;
        default: return true;
    }
}

bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, Frame frame) { return FormatFrame(out, fspec, frame); }
bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const StackTrace& trace) { return FormatStackTrace(out, fspec, trace); }

}  // namespace lib::log::errors
