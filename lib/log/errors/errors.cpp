#include "lib/log/errors/errors.h"

#include <cerrno>

#include "lib/log/errors/internal/links.h"

namespace lib::log::errors {

using internal::BaseErr;
using internal::FieldsErr;
using internal::LinkKind;
using internal::MsgErr;
using internal::NumberErr;
using internal::OwnLink;
using internal::StackErr;

namespace {

const OwnLink* AsOwn(const ErrorObject* o) { return o && o->IsOwn() ? static_cast<const OwnLink*>(o) : nullptr; }

// The cause of an own link that passes questions on (message, number, fields); nullptr for the
// links that end the own chain (base, stack).
const ErrorObject* OwnCause(const OwnLink& l) {
    switch (l.kind) {
        case LinkKind::Msg:
            return static_cast<const MsgErr&>(l).cause.Object();
        case LinkKind::Number:
            return static_cast<const NumberErr&>(l).cause.Object();
        case LinkKind::Fields:
            return static_cast<const FieldsErr&>(l).cause.Object();
        default:
            return nullptr;
    }
}

// The record of the innermost own link (base or stack).
const internal::StackRecord* FindStack(const ErrorObject* o) {
    for (const OwnLink* l = AsOwn(o); l; l = AsOwn(OwnCause(*l))) {
        if (l->kind == LinkKind::Base) return static_cast<const BaseErr*>(l)->stack.get();
        if (l->kind == LinkKind::Stack) return static_cast<const StackErr*>(l)->stack.get();
    }
    return nullptr;
}

class TextError final : public ForeignError {
public:
    explicit TextError(std::string t) : text_(std::move(t)) {}
    void AppendText(std::string& out) const override { out += text_; }

private:
    std::string text_;
};

class CodeError final : public ForeignError {
public:
    CodeError(std::error_code ec, std::string context) : ec_(ec), context_(std::move(context)) {}
    void AppendText(std::string& out) const override {
        if (!context_.empty()) {
            out += context_;
            out += ": ";
        }
        out += ec_.message();
    }
    Error Unwrap() const override {
        if (context_.empty()) return {};
        return Error(std::make_shared<CodeError>(ec_, std::string()));
    }
    bool Is(const Error& target) const override {
        const auto* t = dynamic_cast<const CodeError*>(target.Object());
        return t && t->context_.empty() && ec_.default_error_condition() == t->ec_.default_error_condition();
    }
    bool Equals(const ErrorObject& other) const override {
        const auto* o = dynamic_cast<const CodeError*>(&other);
        return o && o->ec_ == ec_ && o->context_ == context_;
    }

private:
    std::error_code ec_;
    std::string context_;
};

}  // namespace

Error ErrorObject::Unwrap() const { return {}; }
bool ErrorObject::Is(const Error&) const { return false; }

std::string Error::Text() const {
    std::string out;
    if (object_) object_->AppendText(out);
    return out;
}

Error Error::Unwrap() const { return object_ ? object_->Unwrap() : Error(); }

bool Error::HasStack() const { return FindStack(object_.get()) != nullptr; }

std::string Error::Stack(int skip) const {
    const auto* rec = FindStack(object_.get());
    return rec ? internal::StackText(*rec, skip) : std::string();
}

StackTrace Error::Frames() const {
    const auto* rec = FindStack(object_.get());
    if (!rec) return {};
    StackTrace t;
    t.reserve(rec->count);
    for (std::size_t i = 0; i < rec->count; ++i) t.push_back(Frame{rec->frames[i]});
    return t;
}

[[gnu::noinline]] Error New(std::string msg) {
    return Error(std::make_shared<BaseErr>(internal::CaptureStack(), std::move(msg)));
}

[[gnu::noinline]] Error Wrap(Error err) {
    if (!err || err.Object()->IsOwn()) return err;
    return Error(std::make_shared<StackErr>(std::move(err), internal::CaptureStack()));
}

Error ErrNo::AugmentErr(Error err) const {
    if (!err) return err;
    return Error(std::make_shared<NumberErr>(Wrap(std::move(err)), value));
}

Error Msg::AugmentErr(Error err) const {
    if (!err) return err;
    return Error(std::make_shared<MsgErr>(Wrap(std::move(err)), text));
}

Error Fields::AugmentErr(Error err) const& {
    if (!err) return err;
    return Error(std::make_shared<FieldsErr>(Wrap(std::move(err)), Fields(*this)));
}

Error Fields::AugmentErr(Error err) && {
    if (!err) return err;
    return Error(std::make_shared<FieldsErr>(Wrap(std::move(err)), std::move(*this)));
}

Error WithMsg(Error err, std::string msg) {
    if (!err) return err;
    return Error(std::make_shared<MsgErr>(Wrap(std::move(err)), std::move(msg)));
}

Error WithErrNo(Error err, std::int64_t no) {
    if (!err) return err;
    return Error(std::make_shared<NumberErr>(Wrap(std::move(err)), no));
}

Error WithFields(Error err, Fields fields) { return std::move(fields).AugmentErr(std::move(err)); }

std::int64_t No(const Error& err) {
    for (const OwnLink* l = AsOwn(err.Object()); l; l = AsOwn(OwnCause(*l))) {
        if (l->kind == LinkKind::Number) return static_cast<const NumberErr*>(l)->errNo;
    }
    return 0;
}

Fields GetFields(const Error& err) {
    std::vector<const Fields*> links;  // outermost first
    for (const OwnLink* l = AsOwn(err.Object()); l; l = AsOwn(OwnCause(*l))) {
        if (l->kind == LinkKind::Fields) links.push_back(&static_cast<const FieldsErr*>(l)->fields);
    }
    Fields out;
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
        for (const auto& [k, v] : **it) out.insert_or_assign(k, v);
    }
    return out;
}

bool HasFields(const Error& err) {
    for (const OwnLink* l = AsOwn(err.Object()); l; l = AsOwn(OwnCause(*l))) {
        if (l->kind == LinkKind::Fields) return true;
    }
    return false;
}

bool Is(const Error& err, const Error& target) {
    if (!target) return !err;
    for (Error cur = err; cur; cur = cur.Unwrap()) {
        const ErrorObject* o = cur.Object();
        if (o == target.Object() || (typeid(*o) == typeid(*target.Object()) && o->Equals(*target.Object())))
            return true;
        if (o->Is(target)) return true;
    }
    return false;
}

[[gnu::noinline]] std::string CurrentStack(int skip) {
    const auto rec = internal::CaptureStack();
    return internal::StackText(*rec, skip + 1);  // leave out CurrentStack itself
}

Error Foreign(std::string text) { return Error(std::make_shared<TextError>(std::move(text))); }

Error FromErrorCode(std::error_code ec, std::string context) {
    return Error(std::make_shared<CodeError>(ec, std::move(context)));
}

Error FromErrno(int errnum, std::string context) {
    return FromErrorCode(std::error_code(errnum, std::generic_category()), std::move(context));
}

Error FromException(const std::exception& ex) { return Foreign(ex.what()); }

const Error& ErrNotExist() {
    static const Error e = FromErrorCode(std::make_error_code(std::errc::no_such_file_or_directory));
    return e;
}
const Error& ErrExist() {
    static const Error e = FromErrorCode(std::make_error_code(std::errc::file_exists));
    return e;
}
const Error& ErrPermission() {
    static const Error e = FromErrorCode(std::make_error_code(std::errc::permission_denied));
    return e;
}

bool GoFormat(std::string& out, const lib::gofmt::FormatSpec& fspec, const Error& err) {
    if (!err) {
        if (fspec.verb == 'v') {
            lib::gofmt::AppendPadded(out, fspec, "<nil>");
        } else {
            out += "%!";
            out += fspec.verb;
            out += "(<nil>)";
        }
        return true;
    }
    const std::string text = err.Text();
    const auto* own = AsOwn(err.Object());
    lib::gofmt::FormatSpec s = fspec;
    if (own && own->kind == LinkKind::Base) {
        s.verb = 's';  // a base error prints its message whatever the verb
    } else if (fspec.verb != 'v' && fspec.verb != 's' && fspec.verb != 'q' && fspec.verb != 'x' && fspec.verb != 'X') {
        return false;
    }
    if (s.verb == 'v') s.verb = s.sharp ? 'q' : 's';
    s.sharp = s.verb == 'q' ? false : s.sharp;
    lib::gofmt::AppendArg(out, s, lib::gofmt::MakeArg(text));
    return true;
}

}  // namespace lib::log::errors
