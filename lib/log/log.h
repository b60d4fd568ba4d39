// log: the one logging facade of both programs.
//
// One call writes one record to every registered writer whose output level admits the entry's level
// (writers and formats: writers.h). Either a one-line call, or an Entry at a level, filled field by
// field and finished with Msg, Msgf, Err or Errf:
//
//   lib::log::Msg("server started");
//   lib::log::Err(err, "saving settings failed");          // level error, or info when err is empty
//   lib::log::Warn().EventID(id).Int("bib", 12).Msgf("bib %d twice", 12);
//   lib::log::Debug().Stack().Err(err, "");                 // "stack" on debug writers
//
// Record keys, in order: "log_level", the writer's fixed fields, "level", the fields in call order
// ("caller" first on trace writers), then for Err the error's fields, "stack" (only on writers at
// debug or trace) and "error", then fields added by augmenters, "log_timestamp", "msg".
// A level no writer admits costs one pass over the writer table: the entry is empty and its setters
// do nothing.
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/gofmt/gofmt.h"
#include "lib/log/errors/errors.h"
#include "lib/log/writers.h"

namespace lib::log {

class Entry;

namespace internal {
class LevelWriter;
Entry MakeEntry(Level level, bool done, std::source_location loc);
}  // namespace internal

// Something that adds its own context to an entry (an event's ID, an evaluation context).
template <class A>
concept Augmenter = requires(A&& a, Entry& e) {
    { std::forward<A>(a).AugmentLog(e) } -> std::same_as<Entry&>;
};

// A position that writes itself as text.
class Coords {
public:
    virtual ~Coords() = default;
    virtual std::string CoordsString() const = 0;
};

// The keys under which the HTTP layer puts request values into a request context.
using ContextKey = std::string_view;
inline constexpr ContextKey kClientIPKey = "X-Client-IP";
inline constexpr ContextKey kUniqueIDKey = "X-Unique-ID";

// A request context as ReqCtx reads it: a lookup by key that yields any value (Null when absent).
class RequestContext {
public:
    virtual ~RequestContext() = default;
    virtual errors::Value Value(ContextKey key) const = 0;
};

// Key/value fields; as an augmenter it adds its pairs, keys in ascending byte order.
class Fields : public std::map<std::string, errors::Value, std::less<>> {
public:
    using map::map;
    Entry& AugmentLog(Entry& e) const;
};

// Any function of the entry; as an augmenter it returns what the function returns.
struct Augment {
    std::function<Entry&(Entry&)> fn;
    Entry& AugmentLog(Entry& e) const;
};

// A log entry under construction. Setters return the entry; Msg, Msgf, Err and Errf write the record(s)
// and end it. An entry that is never finished writes nothing.
class Entry {
public:
    Entry(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    Entry& operator=(Entry&&) = delete;
    ~Entry();

    // Returns whether any writer records this entry.
    bool Enabled() const { return n_ != 0; }

    // Field setters below add one key/value pair (keys in call order, a key given twice is written
    // twice) and return this entry; on an empty entry they do nothing.

    // Calls each augmenter on this entry; what they return (a prefixed entry, say) is ignored, and a
    // prefix set before is dropped as by any setter.
    template <Augmenter... A>
    Entry& Augment(A&&... augs) {
        ((void)std::forward<A>(augs).AugmentLog(*this), ...);
        hasPrefix_ = false;
        return *this;
    }

    Entry& Bool(std::string_view key, bool v);
    Entry& Bytes(std::string_view key, std::string_view bytes);
    Entry& Bytes(std::string_view key, std::span<const std::uint8_t> bytes) {
        return Bytes(key, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Adds "caller": file path, ":" and line of the call site.
    Entry& Caller(std::source_location loc = std::source_location::current());
    Entry& Category(std::string_view v) { return String("category", v); }
    Entry& Customer(std::int64_t v) { return Int64("customer", v); }
    Entry& Customers(std::span<const std::int64_t> v);
    Entry& DeviceID(std::string_view v) { return String("device", v); }
    // Adds the span as milliseconds (1.5 s is 1500).
    Entry& Duration(std::string_view key, std::chrono::nanoseconds d);
    Entry& EventID(std::string_view v) { return String("eventID", v); }
    Entry& ExporterID(std::int64_t v) { return Int64("exporterID", v); }
    // Adds every pair of the map, keys in ascending byte order.
    Entry& Fields(const std::map<std::string, errors::Value, std::less<>>& fields);
    Entry& Float32(std::string_view key, float v);
    Entry& Float64(std::string_view key, double v);
    Entry& GeoCoords(std::string_view key, const Coords& c) { return String(key, c.CoordsString()); }
    // Adds an address in its text form (anything with to_string(), e.g. a Boost.Asio address).
    template <class A>
    requires requires(const A& a) { a.to_string(); }
    Entry& IPAddr(std::string_view key, const A& addr) {
        if (n_ == 0) return *this;
        return String(key, addr.to_string());
    }
    Entry& IPAddr(std::string_view key, std::string_view text) { return String(key, text); }
    Entry& Int(std::string_view key, std::int64_t v) { return Int64(key, v); }
    Entry& Int16(std::string_view key, std::int16_t v) { return Int64(key, v); }
    Entry& Int32(std::string_view key, std::int32_t v) { return Int64(key, v); }
    Entry& Int64(std::string_view key, std::int64_t v);
    Entry& Int8(std::string_view key, std::int8_t v) { return Int64(key, v); }
    Entry& LinkID(std::int64_t v) { return Int64("linkID", v); }
    Entry& LogType(std::string_view v) { return String("log_type", v); }
    Entry& Position(const Coords& c) { return String("position", c.CoordsString()); }
    // Puts the text in front of the message of this entry's Msg, Msgf, Err or Errf; a later field
    // setter drops it again.
    Entry& Prefix(std::string_view prefix);
    // Adds the request values named in the key table ("remote_address", "unique_id") that are
    // non-empty texts.
    Entry& ReqCtx(const RequestContext& ctx);
    // Marks the entry so that a later Err adds the error's stack (on writers at debug or trace).
    Entry& Stack();
    Entry& StatusCode(std::int64_t v) { return Int64("statusCode", v); }
    Entry& String(std::string_view key, std::string_view v);
    // Adds the time point in the timestamp form, in the local zone or at the given UTC offset.
    Entry& Time(std::string_view key, std::chrono::system_clock::time_point t);
    Entry& Time(std::string_view key, std::chrono::system_clock::time_point t, std::chrono::seconds offset);
    Entry& TimingPoint(std::string_view v) { return String("timingpoint", v); }
    Entry& Uint(std::string_view key, std::uint64_t v) { return Uint64(key, v); }
    Entry& Uint16(std::string_view key, std::uint16_t v) { return Uint64(key, v); }
    Entry& Uint32(std::string_view key, std::uint32_t v) { return Uint64(key, v); }
    Entry& Uint64(std::string_view key, std::uint64_t v);
    Entry& Uint8(std::string_view key, std::uint8_t v) { return Uint64(key, v); }
    Entry& User(std::string_view v) { return String("user", v); }

    // Finishes the entry: applies the augmenters, adds "log_timestamp" and "msg" (left out when
    // empty) and writes the record to each writer.
    template <Augmenter... A>
    void Msg(std::string_view msg, A&&... augs) {
        if (n_ == 0) return;
        std::string prefixed;
        if (hasPrefix_) msg = prefixed = TakePrefix(msg);
        if constexpr (sizeof...(A) > 0) {
            ((void)std::forward<A>(augs).AugmentLog(*this), ...);
            // A panic entry keeps writing on itself: a prefix an augmenter sets is ignored.
            if (done_) hasPrefix_ = false;
        }
        Finish(msg, false);
    }
    // Finishes the entry with the formatted message (gofmt verbs, formatted once; a prefix goes in
    // front of the format).
    template <class... T>
    void Msgf(std::string_view format, const T&... args) {
        if (n_ == 0) return;
        const std::string f = TakePrefix(format);
        Finish(gofmt::Sprintf(f, args...), true);
    }
    // Finishes the entry with an error: adds the error's fields, "stack" (when marked) and "error";
    // the message is msg, else the error's text, else "MISSING MESSAGE AND NIL ERROR".
    template <Augmenter... A>
    void Err(const errors::Error& err, std::string_view msg = {}, A&&... augs) {
        if (n_ == 0) return;
        const std::string m = AddError(err, TakePrefix(msg));
        Msg(m, std::forward<A>(augs)...);
    }
    // Err with the formatted message and no augmenters; an empty format gives the error's text
    // unchanged (the arguments are not used).
    template <class... T>
    void Errf(const errors::Error& err, std::string_view format, const T&... args) {
        if (n_ == 0) return;
        const std::string f = TakePrefix(format);
        Finish(AddError(err, f.empty() ? std::string() : gofmt::Sprintf(f, args...)), true);
    }

private:
    friend Entry internal::MakeEntry(Level level, bool done, std::source_location loc);
    struct Member {
        const internal::LevelWriter* writer;
        bool stackMark;
        bool caller;
    };
    static constexpr std::size_t kMaxMembers = 8;

    Entry() = default;
    std::string& Body();
    // Returns prefix + text and drops the prefix.
    std::string TakePrefix(std::string_view text);
    // Adds the error's fields, "stack" and "error"; returns the message to write.
    std::string AddError(const errors::Error& err, std::string msg);
    void Finish(std::string_view msg, bool prefixApplied);
    void Release();

    Level level_ = Level::Info;
    std::uint8_t n_ = 0;
    bool done_ = false;
    bool hasPrefix_ = false;
    bool stackSet_ = false;
    std::array<Member, kMaxMembers> members_;  // only the first n_ are set: no clearing on the disabled path
    std::string* body_ = nullptr;              // pooled per thread; fields encoded once for all writers
    std::string prefix_;
    std::string stack_;  // "stack" value, JSON-encoded, when the error has one
    std::size_t stackAt_ = 0;
    std::source_location loc_;
};

// A call argument that also records where the call came from (for "caller" on trace writers).
template <class T>
struct Located {
    T value;
    std::source_location loc;
    template <class U>
    requires std::convertible_to<U&&, T> Located(U&& v, std::source_location l = std::source_location::current())
        : value(std::forward<U>(v)), loc(l) {}
};

// Returns an entry at that level (empty when no writer admits the level).
Entry Debug(std::source_location loc = std::source_location::current());
Entry Info(std::source_location loc = std::source_location::current());
Entry Warn(std::source_location loc = std::source_location::current());
Entry Error(std::source_location loc = std::source_location::current());
// The process goes on after a fatal record.
Entry Fatal(std::source_location loc = std::source_location::current());
// Returns a panic entry: once every writer has its record the process ends with exit code 1, without
// clean-ups.
Entry Panic(std::source_location loc = std::source_location::current());
// Returns an entry at level error for a non-empty error, at info for an empty one.
Entry ErrLevel(const errors::Error& err, std::source_location loc = std::source_location::current());

// An info record with the message.
template <Augmenter... A>
void Msg(Located<std::string_view> msg, A&&... augs) {
    Info(msg.loc).Msg(msg.value, std::forward<A>(augs)...);
}
// An info record with the formatted message.
template <class... T>
void Msgf(Located<std::string_view> format, const T&... args) {
    Info(format.loc).Msgf(format.value, args...);
}
// A record at level error (info when err is empty) finished with Err.
template <Augmenter... A>
void Err(Located<const errors::Error&> err, std::string_view msg = {}, A&&... augs) {
    ErrLevel(err.value, err.loc).Err(err.value, msg, std::forward<A>(augs)...);
}
// A record at level error (info when err is empty) finished with Errf.
template <class... T>
void Errf(Located<const errors::Error&> err, std::string_view format, const T&... args) {
    ErrLevel(err.value, err.loc).Errf(err.value, format, args...);
}

// Returns an augmenter that adds the text under the key.
Augment String(std::string key, std::string value);
// Returns an augmenter that adds the number under the key.
Augment Int(std::string key, std::int64_t value);

}  // namespace lib::log
