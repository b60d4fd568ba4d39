#include "qelserver/pkg/events/internal/upload.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "lib/helpers/hash.h"
#include "lib/helpers/tempfile/tempfile.h"

namespace qelserver::events::internal {

namespace {

// Bytes of the body taken at a time, and of unpacked bytes written at a time.
constexpr std::size_t kPiece = std::size_t(1) << 20;

// Writes all bytes to fd; returns false on failure.
bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// The job's body in pieces of at most kPiece bytes, from its file or from memory.
class Pieces {
public:
    explicit Pieces(const lib::qelbase::job::QELJob& job) : job_(job), size_(UploadSize(job)) {}
    // Returns the next piece, empty at the end; false when the file cannot be read.
    bool Next(std::string_view& piece) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kPiece, size_ - at_));
        if (!job_.DataFile) {
            piece = std::string_view(job_.DataBytes).substr(std::size_t(at_), n);
        } else {
            buf_.resize(n);
            if (!job_.DataFile->ReadFullAt(at_, buf_)) return false;
            piece = std::string_view(buf_.data(), n);
        }
        at_ += n;
        return true;
    }

private:
    const lib::qelbase::job::QELJob& job_;
    const std::uint64_t size_;
    std::uint64_t at_ = 0;
    std::vector<char> buf_;
};

Unpack inflateInto(Pieces& in, int fd, std::uint64_t most) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Unpack::badInput;
    struct End {
        z_stream& zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    std::uint64_t total = 0;
    std::vector<char> out(kPiece);
    for (;;) {
        std::string_view piece;
        if (!in.Next(piece)) return Unpack::readFailed;
        // The input used up before the stream's end: cut short.
        if (piece.empty()) return Unpack::badInput;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        zs.avail_in = uInt(piece.size());
        do {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = uInt(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Unpack::badInput;
            const std::size_t got = out.size() - zs.avail_out;
            total += got;
            if (total > most) return Unpack::tooLarge;
            if (!writeAll(fd, out.data(), got)) return Unpack::writeFailed;
            if (rc == Z_STREAM_END) return Unpack::ok;
            // Z_BUF_ERROR: no progress possible with this piece; the next brings more.
            if (rc == Z_BUF_ERROR) break;
        } while (zs.avail_in > 0 || zs.avail_out == 0);
    }
}

Unpack decodeInto(Pieces& in, int fd, std::uint64_t most) {
    lib::helpers::Base64Decoder decoder;
    std::uint64_t total = 0;
    std::vector<char> out(lib::helpers::Base64Decoder::MaxDecoded(kPiece));
    for (;;) {
        std::string_view piece;
        if (!in.Next(piece)) return Unpack::readFailed;
        if (piece.empty()) return decoder.Whole() ? Unpack::ok : Unpack::badInput;
        const auto got = decoder.Decode(piece, out.data());
        if (!got) return Unpack::badInput;
        total += *got;
        if (total > most) return Unpack::tooLarge;
        if (!writeAll(fd, out.data(), *got)) return Unpack::writeFailed;
    }
}

}  // namespace

std::uint64_t UploadSize(const lib::qelbase::job::QELJob& job) {
    return job.DataFile ? job.DataFile->Size() : job.DataBytes.size();
}

Unpack UnpackUpload(const lib::qelbase::job::QELJob& job, bool zlib, int fd, std::uint64_t most) {
    Pieces in(job);
    return zlib ? inflateInto(in, fd, most) : decodeInto(in, fd, most);
}

}  // namespace qelserver::events::internal
