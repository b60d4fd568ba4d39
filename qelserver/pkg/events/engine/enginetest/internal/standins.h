// standins: the test-only field family that answers the result-function calls the event fixture
// promises, until the real functions exist.
#pragma once

#include <memory>

#include "qelserver/pkg/events/engine/engine.h"
#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::enginetest::internal {

// Returns the family reading the engine's tables; the engine must outlive it.
std::shared_ptr<const fields::Handler> NewStandIns(Engine& engine);

}  // namespace qelserver::events::engine::enginetest::internal
