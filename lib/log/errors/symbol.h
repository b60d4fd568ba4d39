// symbol: the name of the function at a code address, for the profiling pages' look-ups.
//
//   std::string name = lib::log::errors::FunctionAt(reinterpret_cast<std::uintptr_t>(&main));
#pragma once

#include <cstdint>
#include <string>

namespace lib::log::errors {

// Returns the demangled name of the function whose code holds the address, empty when none is
// known (for an address itself, not a return address: nothing is taken off it).
std::string FunctionAt(std::uintptr_t address);

}  // namespace lib::log::errors
