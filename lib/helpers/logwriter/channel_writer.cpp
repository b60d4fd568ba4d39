#include "lib/helpers/logwriter/logwriter.h"

namespace lib::helpers::logwriter {

lib::log::errors::Result<void> ChannelWriter::Write(std::string_view data) {
    if (ch_.Closed()) return {};
    // A copy: the caller reuses its buffer. The channel refuses it once closed, in the same step.
    (void)ch_.TrySend(std::string(data));
    return {};
}

void ChannelWriter::Close() { ch_.Close(); }

}  // namespace lib::helpers::logwriter
