// texts: the JSON list of a list of texts, as the event server's paths answer and its clients send.
//
//   std::string json = record::TextsJSON({"Bib", "Name"});   // ["Bib","Name"]
#pragma once

#include <string>
#include <vector>

namespace eventmodel::record {

// Returns the texts as a JSON list ("[]" for none), each written as AppendJSONString writes it.
std::string TextsJSON(const std::vector<std::string>& texts);

}  // namespace eventmodel::record
