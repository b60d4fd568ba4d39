// mirrors: the paths the forwarding and the live backup share, over one of the event's two mirrors
// (forwarding.cpp).
#pragma once

#include <string_view>

#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/command/forwarding/forwarding.h"

namespace qelserver::events::api::internal {

// Returns the JSON boolean of whether the mirror runs.
lib::qelbase::job::JobResult MirrorActive(const command::forwarding::Forwarding& mirror,
                                          const lib::qelbase::job::QELJob& job);
// Stops the mirror between the log lines "stopping <what> externally" and "<what> stopped
// externally"; returns done.
lib::qelbase::job::JobResult MirrorStop(command::forwarding::Forwarding& mirror, std::string_view what,
                                        engine::Engine& event, const lib::qelbase::job::QELJob& job);
// Returns the mirror's byte counters (zeros while stopped).
lib::qelbase::job::JobResult MirrorInfo(const command::forwarding::Forwarding& mirror,
                                        const lib::qelbase::job::QELJob& job);

}  // namespace qelserver::events::api::internal
