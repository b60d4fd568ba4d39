#include <cstdlib>
#include <vector>

#include "lib/log/internal/encode.h"
#include "lib/log/internal/writer.h"
#include "lib/log/log.h"

namespace lib::log {

namespace {

constexpr std::string_view kMissing = "MISSING MESSAGE AND NIL ERROR";

// Record buffers are reused per thread: a record costs no allocation once the buffers have grown.
// A thread's pool is gone before the objects that outlive it (statics destroyed at exit may still
// log); the flag, which has no destructor, sends those records to plain buffers.
thread_local bool tPoolGone = false;
struct BufferPool {
    std::vector<std::string*> free;
    ~BufferPool() {
        for (auto* s : free) delete s;
        free.clear();
        tPoolGone = true;
    }
};
thread_local BufferPool tPool;

std::string* TakeBuffer() {
    if (tPoolGone || tPool.free.empty()) {
        auto* s = new std::string();
        s->reserve(512);
        return s;
    }
    std::string* s = tPool.free.back();
    tPool.free.pop_back();
    s->clear();
    return s;
}

void GiveBuffer(std::string* s) {
    if (!tPoolGone && tPool.free.size() < 8 && s->capacity() <= 64 * 1024)
        tPool.free.push_back(s);
    else
        delete s;
}

struct KeyPair {
    ContextKey contextKey;
    std::string_view recordKey;
};
constexpr KeyPair kLogKeys[] = {{kClientIPKey, "remote_address"}, {kUniqueIDKey, "unique_id"}};

}  // namespace

namespace internal {

Entry MakeEntry(Level level, bool done, std::source_location loc) {
    Entry e;
    e.level_ = level;
    e.done_ = done;
    e.loc_ = loc;
    ForEachWriter([&](const LevelWriter& w) {
        const Level out = w.OutputLevel();
        if (level < out || e.n_ >= Entry::kMaxMembers) return;
        auto& m = e.members_[e.n_++];
        m.writer = &w;
        m.caller = out == Level::Trace;
        m.stackMark = done ? out < Level::Warn : out <= Level::Debug;
    });
    return e;
}

}  // namespace internal

Entry::Entry(Entry&& o) noexcept
    : level_(o.level_),
      n_(o.n_),
      done_(o.done_),
      hasPrefix_(o.hasPrefix_),
      stackSet_(o.stackSet_),
      body_(o.body_),
      prefix_(std::move(o.prefix_)),
      stack_(std::move(o.stack_)),
      stackAt_(o.stackAt_),
      loc_(o.loc_) {
    for (std::size_t i = 0; i < n_; ++i) members_[i] = o.members_[i];
    o.n_ = 0;
    o.body_ = nullptr;
}

Entry::~Entry() { Release(); }

void Entry::Release() {
    if (body_) GiveBuffer(body_);
    body_ = nullptr;
}

std::string& Entry::Body() {
    if (!body_) body_ = TakeBuffer();
    return *body_;
}

std::string Entry::TakePrefix(std::string_view text) {
    std::string out;
    if (hasPrefix_) {
        out.reserve(prefix_.size() + text.size());
        out = prefix_;
        hasPrefix_ = false;
    }
    out += text;
    return out;
}

Entry& Entry::Bool(std::string_view key, bool v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    Body() += v ? "true" : "false";
    return *this;
}

Entry& Entry::Bytes(std::string_view key, std::string_view bytes) { return String(key, bytes); }

Entry& Entry::Caller(std::source_location loc) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    std::string& b = Body();
    internal::AppendKey(b, "caller");
    std::string c = loc.file_name();
    c += ':';
    c += std::to_string(loc.line());
    internal::AppendString(b, c);
    return *this;
}

Entry& Entry::Customers(std::span<const std::int64_t> v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    std::string& b = Body();
    internal::AppendKey(b, "customers");
    b += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) b += ',';
        b += std::to_string(v[i]);
    }
    b += ']';
    return *this;
}

Entry& Entry::Duration(std::string_view key, std::chrono::nanoseconds d) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    internal::AppendFloat(Body(), double(d.count()) / 1e6, 64);
    return *this;
}

Entry& Entry::Fields(const std::map<std::string, errors::Value, std::less<>>& fields) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    std::string& b = Body();
    for (const auto& [k, v] : fields) {
        internal::AppendKey(b, k);
        internal::AppendValue(b, v);
    }
    return *this;
}

Entry& Entry::Float32(std::string_view key, float v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    internal::AppendFloat(Body(), double(v), 32);
    return *this;
}

Entry& Entry::Float64(std::string_view key, double v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    internal::AppendFloat(Body(), v, 64);
    return *this;
}

Entry& Entry::Int64(std::string_view key, std::int64_t v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    Body() += std::to_string(v);
    return *this;
}

Entry& Entry::Uint64(std::string_view key, std::uint64_t v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    Body() += std::to_string(v);
    return *this;
}

Entry& Entry::Prefix(std::string_view prefix) {
    if (n_ == 0) return *this;
    prefix_.assign(prefix);
    hasPrefix_ = true;
    return *this;
}

Entry& Entry::ReqCtx(const RequestContext& ctx) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    for (const auto& k : kLogKeys) {
        const errors::Value v = ctx.Value(k.contextKey);
        if (const auto* s = std::get_if<std::string>(&v.Get()); s && !s->empty()) String(k.recordKey, *s);
    }
    return *this;
}

Entry& Entry::Stack() {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    for (std::size_t i = 0; i < n_; ++i) members_[i].stackMark = true;
    return *this;
}

Entry& Entry::String(std::string_view key, std::string_view v) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    internal::AppendKey(Body(), key);
    internal::AppendString(Body(), v);
    return *this;
}

Entry& Entry::Time(std::string_view key, std::chrono::system_clock::time_point t) {
    if (n_ == 0) return *this;
    return Time(key, t, std::chrono::seconds(internal::LocalOffset(t)));
}

Entry& Entry::Time(std::string_view key, std::chrono::system_clock::time_point t, std::chrono::seconds offset) {
    if (n_ == 0) return *this;
    hasPrefix_ = false;
    std::string& b = Body();
    internal::AppendKey(b, key);
    b += '"';
    internal::AppendTimestamp(
        b, internal::Stamp{std::chrono::floor<std::chrono::microseconds>(t), std::int32_t(offset.count())});
    b += '"';
    return *this;
}

std::string Entry::AddError(const errors::Error& err, std::string msg) {
    if (errors::HasFields(err)) Fields(errors::GetFields(err));
    if (err) {
        bool marked = false;
        for (std::size_t i = 0; i < n_; ++i) marked = marked || members_[i].stackMark;
        if (marked && !stackSet_) {
            // Only writers at debug or trace (or a marked entry) pay for the stack text.
            const errors::Error traced = errors::Wrap(err);
            stack_.clear();
            internal::AppendKey(stack_, "stack");
            internal::AppendString(stack_, "Stack:\n" + traced.Stack(1));
            stackAt_ = Body().size();
            stackSet_ = true;
        }
        String("error", err.Text());
    }
    if (!msg.empty()) return msg;
    if (err) return err.Text();
    return std::string(kMissing);
}

void Entry::Finish(std::string_view msg, bool prefixApplied) {
    if (n_ == 0) return;
    std::string prefixed;
    if (hasPrefix_ && !prefixApplied) {
        prefixed = prefix_;
        prefixed += msg;
        msg = prefixed;
    }
    const internal::Stamp now = internal::Now();
    const std::string_view body = body_ ? std::string_view(*body_) : std::string_view();
    std::string* rec = TakeBuffer();
    for (std::size_t i = 0; i < n_; ++i) {
        const Member& m = members_[i];
        rec->clear();
        *rec += m.writer->Head(level_);
        if (m.caller) {
            internal::AppendKey(*rec, "caller");
            std::string c = loc_.file_name();
            c += ':';
            c += std::to_string(loc_.line());
            internal::AppendString(*rec, c);
        }
        if (stackSet_ && m.stackMark) {
            *rec += body.substr(0, stackAt_);
            *rec += stack_;
            *rec += body.substr(stackAt_);
        } else {
            *rec += body;
        }
        *rec += ",\"log_timestamp\":\"";
        internal::AppendTimestamp(*rec, now);
        *rec += '"';
        if (!msg.empty()) {
            internal::AppendKey(*rec, "msg");
            internal::AppendString(*rec, msg);
        }
        *rec += "}\n";
        m.writer->Write(*rec);
    }
    GiveBuffer(rec);
    n_ = 0;
    Release();
    if (done_) std::_Exit(1);  // a panic record ends the process at once, without clean-ups
}

Entry& Fields::AugmentLog(Entry& e) const { return e.Fields(*this); }

Entry& Augment::AugmentLog(Entry& e) const { return fn ? fn(e) : e; }

Entry Debug(std::source_location loc) { return internal::MakeEntry(Level::Debug, false, loc); }
Entry Info(std::source_location loc) { return internal::MakeEntry(Level::Info, false, loc); }
Entry Warn(std::source_location loc) { return internal::MakeEntry(Level::Warn, false, loc); }
Entry Error(std::source_location loc) { return internal::MakeEntry(Level::Error, false, loc); }
Entry Fatal(std::source_location loc) { return internal::MakeEntry(Level::Fatal, false, loc); }
Entry Panic(std::source_location loc) { return internal::MakeEntry(Level::Panic, true, loc); }
Entry ErrLevel(const errors::Error& err, std::source_location loc) {
    return internal::MakeEntry(err ? Level::Error : Level::Info, false, loc);
}

Augment String(std::string key, std::string value) {
    return Augment{
        [key = std::move(key), value = std::move(value)](Entry& e) -> Entry& { return e.String(key, value); }};
}

Augment Int(std::string key, std::int64_t value) {
    return Augment{[key = std::move(key), value](Entry& e) -> Entry& { return e.Int(key, value); }};
}

}  // namespace lib::log
