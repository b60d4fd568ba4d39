// The package's own link kinds and the stack record. Nothing outside lib/log/errors includes this.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/log/errors/errors.h"

namespace lib::log::errors {

struct OwnLinkAccess {
    static void Mark(ErrorObject& o) { o.own_ = true; }
};

namespace internal {

inline constexpr std::size_t kMaxFrames = 32;

// Raw return addresses, innermost first; shared by every link built on one capture.
struct StackRecord {
    std::array<std::uintptr_t, kMaxFrames> frames{};
    std::size_t count = 0;
};

// Captures the caller's stack: the first frame is the function that called CaptureStack.
std::shared_ptr<const StackRecord> CaptureStack();

// Returns the stack text of the record with the innermost `skip` frames left out.
std::string StackText(const StackRecord& rec, int skip);

// Symbol data of one frame; empty name when it cannot be found.
struct FrameInfo {
    std::string name;  // full (demangled) function name
    std::string file;
    std::size_t line = 0;
};
FrameInfo Symbolize(std::uintptr_t pc);
// Returns the qualified name without namespaces, parameters and return type ("Engine::ProcessJob").
std::string ShortName(std::string_view fullName);

enum class LinkKind : std::uint8_t { Base, Stack, Msg, Number, Fields };

class OwnLink : public ErrorObject {
public:
    explicit OwnLink(LinkKind k) : kind(k) { OwnLinkAccess::Mark(*this); }
    const LinkKind kind;
};

class BaseErr final : public OwnLink {
public:
    BaseErr(std::shared_ptr<const StackRecord> s, std::string m)
        : OwnLink(LinkKind::Base), stack(std::move(s)), msg(std::move(m)) {}
    void AppendText(std::string& out) const override { out += msg; }
    std::shared_ptr<const StackRecord> stack;
    std::string msg;
};

class StackErr final : public OwnLink {
public:
    StackErr(Error c, std::shared_ptr<const StackRecord> s)
        : OwnLink(LinkKind::Stack), cause(std::move(c)), stack(std::move(s)) {}
    void AppendText(std::string& out) const override { cause.Object()->AppendText(out); }
    Error Unwrap() const override { return cause; }
    Error cause;
    std::shared_ptr<const StackRecord> stack;
};

class MsgErr final : public OwnLink {
public:
    MsgErr(Error c, std::string m) : OwnLink(LinkKind::Msg), cause(std::move(c)), msg(std::move(m)) {}
    void AppendText(std::string& out) const override {
        out += msg;
        out += ": ";
        cause.Object()->AppendText(out);
    }
    Error Unwrap() const override { return cause; }
    Error cause;
    std::string msg;
};

class NumberErr final : public OwnLink {
public:
    NumberErr(Error c, std::int64_t n) : OwnLink(LinkKind::Number), cause(std::move(c)), errNo(n) {}
    void AppendText(std::string& out) const override { cause.Object()->AppendText(out); }
    Error Unwrap() const override { return cause; }
    Error cause;
    std::int64_t errNo;
};

class FieldsErr final : public OwnLink {
public:
    FieldsErr(Error c, Fields f) : OwnLink(LinkKind::Fields), cause(std::move(c)), fields(std::move(f)) {}
    void AppendText(std::string& out) const override { cause.Object()->AppendText(out); }
    Error Unwrap() const override { return cause; }
    Error cause;
    Fields fields;
};

}  // namespace internal
}  // namespace lib::log::errors
