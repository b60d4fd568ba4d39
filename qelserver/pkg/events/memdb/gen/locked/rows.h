// The value types that all locked containers share: shared immutable rows and error results.
//
// A container hands out the stored rows themselves as Ref<T>; whoever keeps one keeps a valid row
// after the callback and after the container has dropped it. Rows are never changed once stored:
// a writer stores a changed copy, so a reader never sees a row change under it.
//
//   Ref<Contest> row = std::make_shared<const Contest>(changedCopy);
#pragma once

#include <memory>

#include "lib/log/errors/errors.h"

namespace qelserver::events::memdb::gen::locked {

template <class T>
using Ref = std::shared_ptr<const T>;

using Error = lib::log::errors::Error;
template <class T>
using Result = lib::log::errors::Result<T>;

}  // namespace qelserver::events::memdb::gen::locked
