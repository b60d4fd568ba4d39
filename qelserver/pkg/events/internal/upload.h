// upload: the body of an uploaded event file (job 16/1) unpacked into its new file piece by piece, read
// from the job's file (a large body) or its bytes in memory, so that the memory it takes stays the same
// whatever the upload's size.
//
//   const Unpack r = UnpackUpload(job, job.ParamOr(0) == "2", fd, kMaxUploadFile);
#pragma once

#include <cstdint>

#include "lib/qelbase/job/job.h"

namespace qelserver::events::internal {

// Why an upload could not be unpacked into its file.
enum class Unpack { ok, badInput, tooLarge, readFailed, writeFailed };

// Returns the length of the job's body, in its file or in memory.
std::uint64_t UploadSize(const lib::qelbase::job::QELJob& job);

// Writes the unpacked body to fd: one zlib stream inflated when zlib, else standard padded base64
// decoded. A body that is not one (or is cut short) is badInput; one that unpacks past `most` bytes
// is tooLarge, its writing stopped there.
Unpack UnpackUpload(const lib::qelbase::job::QELJob& job, bool zlib, int fd, std::uint64_t most);

}  // namespace qelserver::events::internal
