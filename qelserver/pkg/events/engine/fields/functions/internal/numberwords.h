// Amounts in words: the frame shared by the English and the German words, and the words themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/functions/internal/base.h"

namespace qelserver::events::engine::fields::functions::internal {

// Returns the English words of x ("three hundred forty-two", "minus twelve"); above the billions
// group nothing is written.
std::string numberToWord1(std::int64_t x);

// Returns the German words of x as one word ("einundzwanzig"); nothing for negative numbers and
// above the millions group.
std::string zahlInWort1(std::int64_t x);

// Returns per handle: the words of the whole units, a blank, the currency word, the joining text,
// the words of the cents (cut, not rounded), a blank and the cents word, trimmed at both ends.
RListPtr AmountInWords(const PartIDList& pids, const FuncParams& params, GetValueEnv* env,
                       std::string (*words)(std::int64_t), std::string_view joining);

}  // namespace qelserver::events::engine::fields::functions::internal
