// Stack capture keeps raw return addresses only; names, files and lines are looked up when printed,
// through one symbol state for the whole process: the parsed debug information is large and a state
// is never freed, so one per thread would cost that much for every thread that ever printed a stack.
#include <backtrace.h>
#include <cxxabi.h>
#include <unwind.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include "lib/log/errors/internal/links.h"
#include "lib/log/errors/symbol.h"

namespace lib::log::errors {
namespace internal {

namespace {

struct Unwound {
    StackRecord* rec;
    int skip;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* ctx, void* arg) {
    auto& u = *static_cast<Unwound*>(arg);
    if (u.skip > 0) {
        --u.skip;
        return _URC_NO_REASON;
    }
    const std::uintptr_t pc = _Unwind_GetIP(ctx);
    if (pc == 0 || u.rec->count == kMaxFrames) return _URC_END_OF_STACK;
    u.rec->frames[u.rec->count++] = pc;
    return _URC_NO_REASON;
}

void IgnoreError(void*, const char*, int) {}

// The one symbol state; made on first use and shared by every thread (libbacktrace's threaded mode).
backtrace_state* SymbolState() {
    static backtrace_state* const state = [] {
        backtrace_state* s = backtrace_create_state(nullptr, 1, IgnoreError, nullptr);
        // Read the debug information once here, so threads that print at the same time do not each
        // read (and keep) a copy while the first reading is under way.
        if (s)
            backtrace_pcinfo(
                s, reinterpret_cast<std::uintptr_t>(&SymbolState),
                [](void*, std::uintptr_t, const char*, int, const char*) { return 1; }, IgnoreError, nullptr);
        return s;
    }();
    return state;
}

struct Found {
    std::string function;  // as written in the object file (mangled)
    std::string file;
    std::size_t line = 0;
};

int OnPCInfo(void* data, std::uintptr_t, const char* file, int line, const char* function) {
    // Inlined frames come innermost first; the last one is the function the address lies in.
    auto& f = *static_cast<Found*>(data);
    if (file) f.file = file;
    if (function) f.function = function;
    f.line = line > 0 ? std::size_t(line) : 0;
    return 0;
}

void OnSymInfo(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
    if (symbol) static_cast<Found*>(data)->function = symbol;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string text(out);
    std::free(out);
    return text;
}

}  // namespace

[[gnu::noinline]] std::shared_ptr<const StackRecord> CaptureStack() {
    auto rec = std::make_shared<StackRecord>();
    Unwound u{rec.get(), 1};  // leave out this function itself
    _Unwind_Backtrace(CollectFrame, &u);
    return rec;
}

FrameInfo Symbolize(std::uintptr_t frame) {
    FrameInfo info;
    if (frame == 0) return info;
    backtrace_state* state = SymbolState();
    if (!state) return info;
    // Look up the call instruction, not the return address.
    const std::uintptr_t pc = frame - 1;
    Found f;
    {
        // libbacktrace reads each library's debug information on its first look-up there, guarded
        // by atomics of its own that ThreadSanitizer cannot see; one look-up at a time keeps that
        // reading single-threaded. Only stacks being printed come here.
        static std::mutex mu;
        std::lock_guard l(mu);
        backtrace_pcinfo(state, pc, OnPCInfo, IgnoreError, &f);
        // The symbol table's name wins where there is one (as for functions without debug information).
        backtrace_syminfo(state, pc, OnSymInfo, IgnoreError, &f);
    }
    if (f.function.empty()) return info;
    info.name = Demangle(f.function);
    info.file = std::move(f.file);
    info.line = f.line;
    return info;
}

}  // namespace internal

std::string FunctionAt(std::uintptr_t address) {
    if (address == 0) return {};
    // Symbolize takes a return address and looks one byte before it.
    return internal::Symbolize(address + 1).name;
}

namespace internal {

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
            if (IsClose(name[i]))
                ++depth;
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
            if (IsOpen(name[i]))
                ++depth;
            else if (IsClose(name[i]))
                --depth;
            else if (name[i] == ' ' && depth == 0 && !name.substr(0, i).ends_with("operator"))
                start = i + 1;
        }
        name = name.substr(start);
    }
    // Drop leading namespace components.
    int depth = 0;
    std::size_t compStart = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (IsOpen(name[i]))
            ++depth;
        else if (IsClose(name[i]))
            --depth;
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
        case 'd':
            out += std::to_string(line);
            return true;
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
        default:
            return true;  // other verbs print nothing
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
        default:
            return true;
    }
}

bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, Frame frame) {
    return FormatFrame(out, fspec, frame);
}
bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const StackTrace& trace) {
    return FormatStackTrace(out, fspec, trace);
}

}  // namespace lib::log::errors
