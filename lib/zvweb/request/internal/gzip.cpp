#include "lib/zvweb/request/internal/gzip.h"

#include <zlib.h>

#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::zvweb::request::internal {

namespace errors = lib::log::errors;

namespace {
constexpr int kGzipWindow = 15 + 16;  // zlib's window bits for the gzip wrapper
constexpr std::size_t kOutChunk = 64 * 1024;
}  // namespace

struct GzipWriter::State {
    z_stream z{};
    bool ok = false;
    std::string out;
};

GzipWriter::GzipWriter(Sink sink) : state_(std::make_unique<State>()), sink_(std::move(sink)) {
    state_->ok =
        deflateInit2(&state_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    state_->out.resize(kOutChunk);
}

GzipWriter::~GzipWriter() {
    if (state_->ok) deflateEnd(&state_->z);
}

Result<void> GzipWriter::run(std::string_view data, int flush) {
    if (!state_->ok) return std::unexpected(errors::New("gzip: compressor not ready"));
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(state_->out.data());
        z.avail_out = uInt(state_->out.size());
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR) return std::unexpected(errors::New("gzip: compression failed"));
        const std::size_t n = state_->out.size() - z.avail_out;
        if (n > 0) {
            if (auto r = sink_(std::string_view(state_->out.data(), n)); !r) return r;
        }
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return {};
    }
}

Result<void> GzipWriter::Write(std::string_view data) {
    if (closed_) return std::unexpected(errors::New("gzip: write after close"));
    if (data.empty()) return {};
    return run(data, Z_NO_FLUSH);
}

Result<void> GzipWriter::Flush() {
    if (closed_) return {};
    return run({}, Z_SYNC_FLUSH);
}

Result<void> GzipWriter::Close() {
    if (closed_) return {};
    closed_ = true;
    return run({}, Z_FINISH);
}

bool Compress(std::string_view data, std::string& out) {
    out.clear();
    out.reserve(data.size() / 3 + 64);
    GzipWriter w([&](std::string_view piece) -> Result<void> {
        out.append(piece);
        return {};
    });
    return w.Write(data) && w.Close();
}

Result<std::string> Gunzip(std::string_view data, std::int64_t max) {
    const auto header = [](std::string_view d) -> errors::Error {
        if (d.size() < 10) return errors::Foreign("unexpected EOF");
        if (static_cast<unsigned char>(d[0]) != 0x1f || static_cast<unsigned char>(d[1]) != 0x8b || d[2] != 8) {
            return errors::Foreign("gzip: invalid header");
        }
        return {};
    };
    if (auto err = header(data)) {
        return std::unexpected(errors::Wrap(err, errors::Msg{"error creating gzip reader"}, errors::ErrNo{400}));
    }
    const auto broken = [](std::string text) {
        return std::unexpected(
            errors::Wrap(errors::Foreign(std::move(text)), errors::Msg{"could not read body"}, errors::ErrNo{400}));
    };
    z_stream z{};
    if (inflateInit2(&z, kGzipWindow) != Z_OK) return broken("gzip: decompressor not ready");
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    char buf[kOutChunk];
    Result<std::string> result;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t n = sizeof buf - z.avail_out;
        if (std::int64_t(out.size() + n) > max) {
            result = std::unexpected(errors::Wrap(httpserver::ErrBodyTooLarge(), errors::Msg{"could not read body"}));
            break;
        }
        out.append(buf, n);
        if (rc == Z_STREAM_END) {
            // Another member may follow, as gzip readers take it.
            const std::string_view rest(reinterpret_cast<const char*>(z.next_in), z.avail_in);
            if (rest.empty()) {
                result = std::move(out);
                break;
            }
            if (header(rest)) {
                result = broken("gzip: invalid header");
                break;
            }
            inflateReset(&z);
            continue;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) {
            result = broken("unexpected EOF");
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            result = broken(std::string("gzip: ") + (z.msg ? z.msg : "invalid data"));
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

}  // namespace lib::zvweb::request::internal
