// gentest: stand-ins for the pieces a handle registry is built on, for tests and benchmarks that
// need a registry but no participants table. Header only; not for production code.
//
//   qelserver::events::memdb::gen::gentest::NoParticipants participants;
//   qelserver::events::memdb::gen::PartIDs pids(participants);
#pragma once

#include <cstdint>

#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::memdb::gen::gentest {

// Participants without stored rows: every handle has bib and ID 0.
class NoParticipants final : public Participants {
public:
    // Returns 0 for every handle.
    Result<std::int64_t> BibByPID(PartID) override { return 0; }
    // Returns 0 for every handle.
    Result<std::int64_t> IDByPID(PartID) override { return 0; }
};

}  // namespace qelserver::events::memdb::gen::gentest
