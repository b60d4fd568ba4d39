#include <algorithm>

#include "eventmodel/record/record.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::httpserver {

namespace errors = lib::log::errors;
using eventmodel::record::EqualFoldASCII;

namespace {

constexpr std::size_t kFewFields = 8;

}  // namespace

std::string_view Header::Get(std::string_view name) const {
    for (const auto& [k, v] : fields_) {
        if (EqualFoldASCII(k, name)) return v;
    }
    return {};
}

std::vector<std::string_view> Header::Values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : fields_) {
        if (EqualFoldASCII(k, name)) out.emplace_back(v);
    }
    return out;
}

bool Header::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFoldASCII(f.first, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
    auto it =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFoldASCII(f.first, name); });
    if (it == fields_.end()) {
        Add(name, value);
        return;
    }
    it->second.assign(value);
    fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return EqualFoldASCII(f.first, name); }),
                  fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
    // A request or an answer has a handful of fields: room for them at once, not one growth each.
    if (fields_.capacity() == 0) fields_.reserve(kFewFields);
    fields_.emplace_back(name, value);
}

void Header::Del(std::string_view name) {
    fields_.erase(
        std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFoldASCII(f.first, name); }),
        fields_.end());
}

bool ValidHeaderValue(std::string_view value) {
    // A plain loop: find_first_of looks up each character in the three with a call of its own.
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

Error ErrBodyTooLarge() {
    static const Error err = errors::New("request body too large", errors::ErrNo{413});
    return err;
}

Error ErrClientGone() {
    static const Error err = errors::New("client disconnected");
    return err;
}

// ---- in-memory exchange ----

void Recorder::WriteHeader(int status) {
    ++statusCalls_;
    if (status_ != 0) return;
    status_ = status;
    sent_ = header_;
}

Result<std::size_t> Recorder::Write(std::string_view bytes) {
    if (failWrites_) return std::unexpected(failWrites_);
    if (aborted_) return std::unexpected(ErrClientGone());
    if (status_ == 0) {
        status_ = 200;
        sent_ = header_;
    }
    body_.append(bytes);
    return bytes.size();
}

class TestRequest::StringBody final : public Body {
public:
    StringBody(std::string text, std::int64_t& cap) : text_(std::move(text)), cap_(cap) {}
    Result<std::size_t> Read(std::span<char> out) override {
        const std::size_t n = std::min(out.size(), text_.size() - pos_);
        if (pos_ + n > std::size_t(cap_)) return std::unexpected(ErrBodyTooLarge());
        std::copy_n(text_.data() + pos_, n, out.data());
        pos_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::int64_t& cap_;
};

TestRequest::TestRequest(std::string method, std::string target, std::string body) {
    request_.method = std::move(method);
    request_.target = std::move(target);
    const auto q = request_.target.find('?');
    request_.path = request_.target.substr(0, q);
    if (q != std::string::npos) request_.rawQuery = request_.target.substr(q + 1);
    request_.remoteAddr = "192.0.2.1:51234";
    request_.stop = stop_.get_token();
    if (!body.empty()) {
        request_.contentLength = std::int64_t(body.size());
        body_ = std::make_unique<StringBody>(std::move(body), request_.maxBodyBytes);
        request_.body = body_.get();
    } else {
        request_.contentLength = 0;
    }
}

TestRequest::~TestRequest() = default;

}  // namespace lib::zvweb::httpserver
