// chunkscanner: finds where a chunked body ends in its raw bytes as they arrive, without decoding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lib::zvweb::httpserver::internal {

// Finds the end of a chunked body in its raw bytes as they come; the exchange's parser decodes it. A
// framing error ends the search too: the parser refuses it then.
class ChunkScanner {
public:
    // Returns how many of the bytes belong to the body (all, until its end is in them).
    std::size_t Feed(std::string_view b);
    bool Done() const { return state_ == kDone; }
    void Reset() { *this = ChunkScanner(); }

private:
    enum State : std::uint8_t { kSize, kData, kDataEnd, kTrailer, kDone } state_ = kSize;
    std::uint64_t size_ = 0, left_ = 0;
    int digits_ = 0;
    std::size_t line_ = 0;
    bool ext_ = false;
};

}  // namespace lib::zvweb::httpserver::internal
