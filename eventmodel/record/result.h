// The result type of the codec's readers: the shared error value.
#pragma once

#include "lib/log/errors/errors.h"

namespace eventmodel::record {

using lib::log::errors::Error;
using lib::log::errors::Result;

}  // namespace eventmodel::record
