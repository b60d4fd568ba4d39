#include "lib/log/writers.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "lib/log/internal/encode.h"
#include "lib/log/internal/writer.h"

namespace lib::log {

namespace {

class FDSink final : public ByteSink {
public:
    explicit FDSink(int fd) : fd_(fd) {}
    errors::Result<void> Write(std::string_view data) override {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(errors::FromErrno(errno, "write"));
            }
            data.remove_prefix(std::size_t(n));
        }
        return {};
    }

private:
    int fd_;
};

constexpr std::string_view kLevelNames[] = {"trace", "debug", "info", "warn", "error", "fatal", "panic"};

std::string HostName() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Writers replaced by SetWriter stay alive: a task may still be writing through one.
std::mutex gRetiredMu;
std::vector<std::unique_ptr<const internal::LevelWriter>>& Retired() {
    static auto* v = new std::vector<std::unique_ptr<const internal::LevelWriter>>();
    return *v;
}

void Store(internal::WriterTable& t, std::string_view name, std::unique_ptr<const internal::LevelWriter> w) {
    const std::size_t n = t.count.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < n; ++i) {
        if (t.names[i] == name) {
            const internal::LevelWriter* old = t.writers[i].exchange(w.release(), std::memory_order_acq_rel);
            std::lock_guard lock(gRetiredMu);
            Retired().emplace_back(old);
            return;
        }
    }
    if (n >= internal::kMaxWriters) throw std::logic_error("log: more than 8 writers");
    t.names[n] = std::string(name);
    t.writers[n].store(w.release(), std::memory_order_release);
    t.count.store(n + 1, std::memory_order_release);
}

}  // namespace

std::string_view LevelName(Level l) {
    const int i = int(l) + 1;
    return i >= 0 && i < 7 ? kLevelNames[i] : std::string_view();
}

Level LevelFromString(std::string_view s) {
    for (int i = 1; i < 7; ++i) {
        const std::string_view n = kLevelNames[i];
        if (n.size() != s.size()) continue;
        bool eq = true;
        for (std::size_t k = 0; k < n.size() && eq; ++k)
            eq = n[k] == char(std::tolower(static_cast<unsigned char>(s[k])));
        if (eq) return Level(i - 1);
    }
    return Level::Trace;
}

std::shared_ptr<ByteSink> StdoutSink() {
    static const auto sink = std::make_shared<FDSink>(1);
    return sink;
}

std::shared_ptr<ByteSink> StderrSink() {
    static const auto sink = std::make_shared<FDSink>(2);
    return sink;
}

Context& Context::LogInfo(std::string_view key, std::string_view text) {
    internal::AppendKey(encoded_, key);
    internal::AppendString(encoded_, text);
    return *this;
}

Option WithOutput(std::shared_ptr<ByteSink> sink) {
    return Option(WriterOptionFunc([sink = std::move(sink)](WriterOptions& o) {
        if (sink) o.writer = sink;
    }));
}

Option WithDefaults(std::function<Context(Context)> defaults) {
    return Option(WriterOptionFunc([defaults = std::move(defaults)](WriterOptions& o) {
        if (defaults) o.defaults = defaults;
    }));
}

void SetWriter(std::string_view name, std::initializer_list<Option> options) {
    WriterOptions o;
    for (const auto& opt : options) opt.apply(o);
    Store(internal::Table(), name, std::make_unique<const internal::LevelWriter>(o));
}

void SetDefaultWriter(std::initializer_list<Option> options) { SetWriter("default", options); }

namespace internal {

LevelWriter::LevelWriter(const WriterOptions& o) : outputLevel_(o.outputLevel) {
    std::shared_ptr<ByteSink> out = o.writer ? o.writer : StdoutSink();
    switch (o.format) {
        case Format::ConsoleColor:
            sink_ = NewConsoleSink(out, true);
            break;
        case Format::JSON:
            sink_ = out;
            break;
        case Format::GELF:
            sink_ = NewGELFSink(out, HostName());
            break;
        default:
            sink_ = NewConsoleSink(out, false);
            break;
    }
    Context ctx;
    if (o.defaults) ctx = o.defaults(std::move(ctx));
    for (int i = 0; i < 7; ++i) {
        std::string& h = heads_[std::size_t(i)];
        h = "{\"log_level\":\"";
        h += kLevelNames[i];
        h += '"';
        h += ctx.Encoded();
        h += ",\"level\":";
        h += std::to_string(i - 1);
    }
}

void LevelWriter::Write(std::string_view record) const {
    auto r = sink_->Write(record);
    if (!r) {
        std::string line = "log: could not write event: " + r.error().Text() + "\n";
        (void)StderrSink()->Write(line);
    }
}

WriterTable& Table() {
    static WriterTable* table = [] {
        auto* t = new WriterTable();
        Store(*t, "default", std::make_unique<const LevelWriter>(WriterOptions{}));
        return t;
    }();
    return *table;
}

void ResetWritersForTest() {
    WriterTable& t = Table();
    const std::size_t n = t.count.load();
    std::lock_guard lock(gRetiredMu);
    for (std::size_t i = 1; i < n; ++i) {
        Retired().emplace_back(t.writers[i].exchange(nullptr));
        t.names[i].clear();
    }
    t.count.store(1);
    Retired().emplace_back(t.writers[0].exchange(new LevelWriter(WriterOptions{})));
}

WriterTableState SaveWritersForTest() {
    WriterTable& t = Table();
    WriterTableState state;
    const std::size_t n = t.count.load();
    for (std::size_t i = 0; i < n; ++i) state.writers.emplace_back(t.names[i], t.writers[i].load());
    return state;
}

void RestoreWritersForTest(const WriterTableState& state) {
    WriterTable& t = Table();
    std::lock_guard lock(gRetiredMu);
    auto& retired = Retired();
    // A saved writer that was replaced meanwhile is owned by the retired list; the table takes it back.
    auto reclaim = [&](const LevelWriter* w) {
        for (auto it = retired.begin(); it != retired.end(); ++it)
            if (it->get() == w) {
                (void)it->release();
                retired.erase(it);
                return;
            }
    };
    const std::size_t n = t.count.load();
    for (std::size_t i = 0; i < n; ++i) {
        const LevelWriter* old = t.writers[i].exchange(nullptr);
        bool kept = false;
        for (const auto& [name, w] : state.writers) kept = kept || w == old;
        if (!kept) retired.emplace_back(old);
        t.names[i].clear();
    }
    for (std::size_t i = 0; i < state.writers.size(); ++i) {
        reclaim(state.writers[i].second);
        t.names[i] = state.writers[i].first;
        t.writers[i].store(state.writers[i].second);
    }
    t.count.store(state.writers.size());
}

}  // namespace internal
}  // namespace lib::log
