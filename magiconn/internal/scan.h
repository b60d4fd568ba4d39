// The line reader under ReadScan, with a function in place of the output queue, so the worker can
// collect an answer or copy lines without a queue hop.
#pragma once

#include <functional>
#include <string>

#include "magiconn/magiconn.h"

namespace magiconn::internal {

using LineSink = magiconn::LineSink;

// ReadScan with the sink.
errors::Error ReadLines(Conn& r, ReadType readType, std::chrono::nanoseconds timeout, const ScanOptions& options,
                        std::string_view cmd, const LineSink& sink);

// Discards pending input, writes all of cmd and reads the answer into the sink.
WriteOutcome WriteAndRead(Conn& c, std::string_view cmd, ReadType readType, std::chrono::nanoseconds timeout,
                          const ScanOptions& options, const LineSink& sink);

}  // namespace magiconn::internal
