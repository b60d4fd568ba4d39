// base64source: a standard base64 text decoded as it is read from another source (an answer's body
// still arriving), by blocks, so that the decoded bytes are never held whole: the event file's relay
// and the pictures read back stream through it.
//
//   auto bytes = std::make_shared<Base64Source>(answer.Body);
//   while (!bytes->End()) { auto n = bytes->Read(buffer); ... }
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "lib/helpers/hash.h"
#include "lib/helpers/pagebuffer/pagebuffer.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"

namespace lib::qelbase::qelclient {

// Decodes standard base64 from the source as it is read; line breaks are skipped. A read with room
// enough gets its bytes decoded straight into it. A text that is no base64 fails with ErrNo 422
// ("invalid base64 data"); the source's own errors come back unchanged.
class Base64Source final : public lib::qelbase::job::ByteSource {
public:
    explicit Base64Source(std::shared_ptr<lib::qelbase::job::ByteSource> in) : in_(std::move(in)) {}

    lib::log::errors::Result<std::size_t> Read(std::span<char> out) override;
    bool End() const override { return at_ == decoded_.size() && decoder_.Whole() && (!in_ || in_->End()); }

private:
    // Large pieces: the event file's relay passes a piece of the connection's at a time.
    static constexpr std::size_t kPiece = 262144;
    std::shared_ptr<lib::qelbase::job::ByteSource> in_;
    lib::helpers::Base64Decoder decoder_;
    lib::helpers::pagebuffer::PageBuffer text_{kPiece};  // read from the socket
    std::string decoded_;                                // decoded for a read too small to take it at once
    std::size_t at_ = 0;
};

// Returns whether the error is Base64Source's: the text is no base64.
bool IsInvalidBase64(const lib::log::errors::Error& err);

}  // namespace lib::qelbase::qelclient
