// The least of the form features the request cycle builds on: change keys, data tokens and empty
// additional values. Show-if logic, the event-server job, saving and payment come with their own
// features; here they leave the form as it is.
#include <algorithm>

#include "lib/helpers/hash.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler::internal {

bool checkChangeKey(std::int64_t changeID, std::string_view key, std::string_view salt, std::string_view eventID) {
    std::string text = std::to_string(changeID) + "_" + std::string(salt) + "_" + std::string(eventID);
    std::string given(key);
    for (auto& c : given) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lib::helpers::EqualConstantTime(given, lib::helpers::GetMD5Hash(text));
}

}  // namespace tavro::event::registrations::reghandler::internal
