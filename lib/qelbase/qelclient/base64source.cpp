#include "lib/qelbase/qelclient/base64source.h"

#include <algorithm>

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;

namespace {

constexpr std::int64_t kInvalid = 422;

errors::Error invalid(std::string_view why) {
    return errors::New("invalid base64 data" + std::string(why), errors::ErrNo{kInvalid});
}

}  // namespace

errors::Result<std::size_t> Base64Source::Read(std::span<char> out) {
    while (at_ == decoded_.size()) {
        if (!in_ || in_->End()) {
            if (!decoder_.Whole()) return std::unexpected(invalid(": cut short"));
            return 0;
        }
        // As much text as fills the read, within the piece.
        const std::size_t want = std::clamp<std::size_t>(out.size() / 3 * 4, 4, kPiece);
        auto n = in_->Read(std::span<char>(text_.data(), want));
        if (!n) return std::unexpected(n.error());
        if (*n == 0 && !in_->End()) return 0;  // nothing came for a while
        const std::string_view text(text_.data(), *n);
        if (out.size() >= lib::helpers::Base64Decoder::MaxDecoded(*n)) {
            auto got = decoder_.Decode(text, out.data());
            if (!got) return std::unexpected(invalid(""));
            if (*got > 0) return *got;
            continue;
        }
        decoded_.resize(lib::helpers::Base64Decoder::MaxDecoded(*n));
        auto got = decoder_.Decode(text, decoded_.data());
        if (!got) return std::unexpected(invalid(""));
        decoded_.resize(*got);
        at_ = 0;
    }
    const std::size_t n = std::min(out.size(), decoded_.size() - at_);
    decoded_.copy(out.data(), n, at_);
    at_ += n;
    return n;
}

bool IsInvalidBase64(const errors::Error& err) { return err && errors::No(err) == kInvalid; }

}  // namespace lib::qelbase::qelclient
