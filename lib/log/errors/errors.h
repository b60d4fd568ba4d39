// errors: the error value that every package returns.
//
// An Error is empty (success) or shares an immutable chain of links. Own links carry the call stack
// captured where the error first entered this package, message texts, a numeric code (ErrNo) and
// key/value fields; errors made elsewhere (system calls, libraries) take part as ForeignError causes.
// The text reads outside in, each message joined to its cause by ": ".
//
//   Result<Participant> Load(int id) {
//       if (id <= 0) return std::unexpected(errors::New("invalid id", errors::ErrNo{-400}));
//       auto row = db.Read(id);
//       if (!row) return std::unexpected(errors::WithMsgf(row.error(), "loading participant %d", id));
//       ...
//   }
//   errors::No(err);         // -400
//   err.Text();              // "loading participant 7: no such row"
//
// Programming errors are exceptions derived from std::logic_error, not Error values; only the crash
// guards catch them.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/gofmt/gofmt.h"

namespace lib::log::errors {

class Error;

// One return address of a captured stack. Formats with the verbs s, d, f, n and v (see FormatFrame).
struct Frame {
    std::uintptr_t pc = 0;
    friend bool operator==(Frame, Frame) = default;
};
// A captured stack, innermost frame first. Formats with s, v, +v and #v (see FormatStackTrace).
class StackTrace : public std::vector<Frame> {
public:
    using vector::vector;
};

// The object behind a non-empty Error. Derive from ForeignError for errors made outside this package;
// the package's own links are internal.
class ErrorObject {
public:
    virtual ~ErrorObject() = default;
    // Appends the error's full text.
    virtual void AppendText(std::string& out) const = 0;
    // Returns the cause, or an empty Error.
    virtual Error Unwrap() const;
    // Returns whether this link declares itself to match target (own matching, e.g. a file error that
    // matches ErrNotExist()).
    virtual bool Is(const Error& target) const;
    // Returns whether this link is an equal value of the same kind as other.
    virtual bool Equals(const ErrorObject& other) const { return this == &other; }

    // Returns whether this is one of the package's own links.
    bool IsOwn() const { return own_; }

protected:
    ErrorObject() = default;

private:
    friend struct OwnLinkAccess;
    bool own_ = false;
};

// Base class of errors made outside this package.
class ForeignError : public ErrorObject {};

// The error value: empty, or shared ownership of an immutable chain.
class Error {
public:
    Error() = default;
    explicit Error(std::shared_ptr<const ErrorObject> object) : object_(std::move(object)) {}

    // Returns true for a non-empty error.
    explicit operator bool() const { return object_ != nullptr; }
    // Returns true for the empty error (success).
    bool Empty() const { return object_ == nullptr; }

    // Returns the full text: the messages outside in, joined by ": "; "" for the empty error.
    std::string Text() const;
    // Returns the cause of the outermost link, or an empty Error.
    Error Unwrap() const;
    // Returns whether the error offers a stack (every own error does; a foreign one does not until
    // it is wrapped).
    bool HasStack() const;
    // Returns the stack text with the innermost `skip` frames left out: one line per frame,
    // "    > " + short function name padded to 24 + " " + file + ":" + line + "\n".
    std::string Stack(int skip = 0) const;
    // Returns the captured return addresses, innermost first; empty when there is no stack.
    StackTrace Frames() const;

    // Returns the object behind the error (nullptr when empty).
    const ErrorObject* Object() const { return object_.get(); }
    const std::shared_ptr<const ErrorObject>& Shared() const { return object_; }

    // Same object (identity, as error values compare).
    friend bool operator==(const Error& a, const Error& b) { return a.object_ == b.object_; }

private:
    std::shared_ptr<const ErrorObject> object_;
};

// The value of one field: a text, number, boolean, error (written as its text, empty as null), null,
// or any other value already encoded as JSON.
struct RawJSON {
    std::string json;
    friend bool operator==(const RawJSON&, const RawJSON&) = default;
};
struct Null {
    friend bool operator==(Null, Null) { return true; }
};
class Value {
public:
    using Storage = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Error, RawJSON>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
        Value(T i)
        : v_(std::int64_t(i)) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>) Value(T u)
        : v_(std::uint64_t(u)) {}
    Value(double f) : v_(f) {}
    Value(float f) : v_(double(f)) {}
    Value(const char* s) {
        if (s) v_ = std::string(s);
    }
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Error e) : v_(std::move(e)) {}
    Value(RawJSON j) : v_(std::move(j)) {}

    const Storage& Get() const { return v_; }
    friend bool operator==(const Value&, const Value&) = default;

private:
    Storage v_;
};

// A numeric code; 0 means "no code". As an augmenter it adds a number link.
struct ErrNo {
    std::int64_t value = 0;
    Error AugmentErr(Error err) const;
};

// A message. As an augmenter it adds a message link (an empty text is kept: the text then begins ": ").
struct Msg {
    std::string text;
    Error AugmentErr(Error err) const;
};

// Key/value fields, keys in ascending byte order. As an augmenter it adds a fields link; the map
// belongs to the error from then on.
class Fields : public std::map<std::string, Value, std::less<>> {
public:
    using map::map;
    Error AugmentErr(Error err) const&;
    Error AugmentErr(Error err) &&;
};

// Any transformation; called also for an empty error.
struct Augment {
    std::function<Error(Error)> fn;
    Error AugmentErr(Error err) const { return fn ? fn(std::move(err)) : err; }
};

// An augmenter: anything with AugmentErr(Error) -> Error.
template <class A>
concept Augmenter = requires(A&& a, Error e) {
    { std::forward<A>(a).AugmentErr(std::move(e)) } -> std::same_as<Error>;
};

// Returns an error with the message and a stack captured now.
Error New(std::string msg);
// Returns New(msg) with the augmenters applied in order, each to the result of the previous.
template <Augmenter... A>
[[gnu::always_inline]] inline Error New(std::string msg, A&&... augs) {
    Error e = New(std::move(msg));
    ((e = std::forward<A>(augs).AugmentErr(std::move(e))), ...);
    return e;
}

// Returns an error whose message is the formatted text (gofmt verbs) and a stack captured now.
template <class... T>
[[gnu::always_inline]] inline Error Errorf(std::string_view format, const T&... args) {
    return New(lib::gofmt::Sprintf(format, args...));
}

// Returns err as an own error: unchanged when it already is one, else with a stack captured now
// around the foreign error. Empty stays empty.
Error Wrap(Error err);
// Returns Wrap(err) with the augmenters applied in order; empty stays empty and no augmenter runs.
template <Augmenter... A>
[[gnu::always_inline]] inline Error Wrap(Error err, A&&... augs) {
    if (!err) return err;
    err = Wrap(std::move(err));
    ((err = std::forward<A>(augs).AugmentErr(std::move(err))), ...);
    return err;
}

// Returns err with a message link in front; empty stays empty.
Error WithMsg(Error err, std::string msg);
// Returns err with a formatted message link in front; empty stays empty.
template <class... T>
[[gnu::always_inline]] inline Error WithMsgf(Error err, std::string_view format, const T&... args) {
    if (!err) return err;
    return WithMsg(std::move(err), lib::gofmt::Sprintf(format, args...));
}
// Returns err with a number link; empty stays empty.
Error WithErrNo(Error err, std::int64_t no);
// Returns err with a fields link; empty stays empty.
Error WithFields(Error err, Fields fields);

// Returns an augmenter that adds the formatted message when applied (formatted then, not now).
template <class... T>
Augment Msgf(std::string format, T... args) {
    return Augment{[format = std::move(format), ... args = std::move(args)](Error err) -> Error {
        if (!err) return err;
        return Msg{lib::gofmt::Sprintf(format, args...)}.AugmentErr(std::move(err));
    }};
}

// Returns the code of the outermost number link of the own chain; 0 for an empty or foreign error.
std::int64_t No(const Error& err);
// Returns the merged fields of the own chain (outer links win), a new map on every call; an empty
// map when there are none.
Fields GetFields(const Error& err);
// Returns whether the error has fields.
bool HasFields(const Error& err);
// Returns whether err or one of its causes is target (same object, equal value of the same kind, or
// a link whose own matching says so). An empty target matches only an empty error.
bool Is(const Error& err, const Error& target);

// Returns a foreign error with exactly this text and no stack (as a library would make it).
Error Foreign(std::string text);
// Returns a foreign error for a system error code; its text is ec.message(), or context + ": " +
// ec.message() when context is given. Matches ErrNotExist() and the like through the code.
Error FromErrorCode(std::error_code ec, std::string context = {});
// Returns a foreign error for errno, as FromErrorCode.
Error FromErrno(int errnum, std::string context = {});
// Returns a foreign error holding an exception's what() text.
Error FromException(const std::exception& ex);
// The platform's file errors, targets for Is.
const Error& ErrNotExist();
const Error& ErrExist();
const Error& ErrPermission();

// Returns the calling task's stack now, in the stack text form, leaving out `skip` frames above the
// caller (crash guards log it).
std::string CurrentStack(int skip = 0);

// Results: a value or an error.
template <class T>
using Result = std::expected<T, Error>;

// Returns success for an empty error, else the error as a failed Result<void>.
inline Result<void> ToResult(Error err) {
    if (!err) return {};
    return std::unexpected(std::move(err));
}
// Returns the error of a result; empty on success.
template <class T>
Error ErrorOf(const Result<T>& r) {
    return r ? Error() : r.error();
}

// Formatting hooks for gofmt: an Error prints its text (%v, %s; %q quoted; a base error its message
// whatever the verb); frames and stack traces as below.
bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const Error& err);
bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, Frame frame);
bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const StackTrace& trace);
// Appends one frame for a verb: s file base name (+s: function, "\n\t", path), d line, f path
// (+f: path:line), n short function name (+n: full), v as s:d.
bool FormatFrame(std::string& out, const lib::gofmt::FormatSpec& fspec, Frame frame);
// Appends a stack trace: s "[f1 f2]", v each frame as v, +v each frame on a new line as +v.
bool FormatStackTrace(std::string& out, const lib::gofmt::FormatSpec& fspec, const StackTrace& trace);

}  // namespace lib::log::errors
