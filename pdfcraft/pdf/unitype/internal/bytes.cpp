#include "pdfcraft/pdf/unitype/internal/bytes.h"

namespace pdfcraft::pdf::unitype {

std::uint32_t byteWriter::checksum() const {
    std::uint32_t sum = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.data());
    const std::size_t n = buffer.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        sum += std::uint32_t(p[i]) << 24 | std::uint32_t(p[i + 1]) << 16 | std::uint32_t(p[i + 2]) << 8 | p[i + 3];
    if (i < n) {
        std::uint32_t last = 0;
        for (std::size_t k = 0; k < 4; ++k) last = last << 8 | (i + k < n ? p[i + k] : 0);
        sum += last;
    }
    return sum;
}

void byteWriter::flush() {
    if (dest_ != nullptr) dest_->append(buffer);
    flushedLen += buffer.size();
    buffer.clear();
    len = flushedLen;
}

}  // namespace pdfcraft::pdf::unitype
