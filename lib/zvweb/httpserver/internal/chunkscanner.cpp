#include "lib/zvweb/httpserver/internal/chunkscanner.h"

#include <algorithm>

namespace lib::zvweb::httpserver::internal {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::size_t ChunkScanner::Feed(std::string_view b) {
    std::size_t i = 0;
    while (i < b.size() && state_ != kDone) {
        const char ch = b[i];
        switch (state_) {
            case kSize:
                ++i;
                if (ch == '\n') {
                    if (digits_ == 0)
                        state_ = kDone;
                    else if (size_ == 0)
                        state_ = kTrailer;
                    else
                        state_ = kData;
                    left_ = size_;
                    size_ = 0;
                    digits_ = 0;
                    ext_ = false;
                    line_ = 0;
                } else if (ext_ || ch == '\r') {
                } else if (ch == ';' || ch == ' ' || ch == '\t') {
                    ext_ = true;
                } else if (const int v = hexDigit(ch); v >= 0 && digits_ < 15) {
                    size_ = size_ * 16 + std::uint64_t(v);
                    ++digits_;
                } else {
                    state_ = kDone;
                }
                break;
            case kData: {
                const std::size_t take = std::size_t(std::min<std::uint64_t>(left_, b.size() - i));
                i += take;
                left_ -= take;
                if (left_ == 0) state_ = kDataEnd;
                break;
            }
            case kDataEnd:
                ++i;
                if (ch == '\n')
                    state_ = kSize;
                else if (ch != '\r')
                    state_ = kDone;
                break;
            case kTrailer:
                ++i;
                if (ch == '\n') {
                    if (line_ == 0) state_ = kDone;
                    line_ = 0;
                } else if (ch != '\r') {
                    ++line_;
                }
                break;
            case kDone:
                break;
        }
    }
    return i;
}

}  // namespace lib::zvweb::httpserver::internal
