// The gzip stream of the request toolkit (zlib, default level), and the reader of gzip bodies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace lib::zvweb::request::internal {

using lib::log::errors::Result;

// Compresses what it is given and passes the gzip bytes to the sink in pieces.
class GzipWriter {
public:
    using Sink = std::function<Result<void>(std::string_view)>;
    explicit GzipWriter(Sink sink);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    Result<void> Write(std::string_view data);
    // Passes on everything given so far, so that the reader can decode it.
    Result<void> Flush();
    // Ends the stream (the gzip trailer); later calls do nothing.
    Result<void> Close();

private:
    Result<void> run(std::string_view data, int flush);

    struct State;
    std::unique_ptr<State> state_;
    Sink sink_;
    bool closed_ = false;
};

// Returns the gzip form of data, or nothing when compression fails.
bool Compress(std::string_view data, std::string& out);

// Decompresses a gzip body (several members in a row too), at most max bytes. Errors: "error
// creating gzip reader" (400) when it does not start as gzip, "could not read body" (400) when it
// breaks later, 413 beyond max.
Result<std::string> Gunzip(std::string_view data, std::int64_t max);

}  // namespace lib::zvweb::request::internal
