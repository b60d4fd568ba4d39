// requests: the stream requests the program sends to a timing system, each the one request of a newly
// opened stream but the replay, which goes on the passing stream already open.
//
//   stream->Write(calbrix::proto::StatusSeries());            // continue, a status every 10 s
//   stream->Write(calbrix::proto::PassingsAfter(3, 41));      // from file 3, passing 42, until stopped
//
// The program never sends stop or ack, never asks by passing ID or count, and uses only the start
// references "now" and "beginning of the current file" and the end reference "until stopped".
#pragma once

#include <cstdint>

#include "calbrix/proto/proto.h"

namespace calbrix::proto {

// The request of a status stream: a continuing series, pushed every 10 s.
StatusRequest StatusSeries();
// The request of a passing stream that starts with the passings from now on.
PassingRequest PassingsFromNow();
// The request of a passing stream that resumes after passing no of file: it starts at no + 1.
PassingRequest PassingsAfter(std::uint32_t file, std::uint32_t no);
// The second request on an open passing stream that sends the current file again from its start.
PassingRequest ReplayCurrentFile();

}  // namespace calbrix::proto
