#include "tavro/pkg/event/registrations/internal/keys.h"

#include "lib/helpers/random.h"

namespace tavro::event::registrations::internal {

lib::log::errors::Error RenewKeys(eventmodel::registration::Registration& form) {
    using lib::helpers::kAlphaNumeric;
    using lib::helpers::RandomStringWithCharset;
    auto key = RandomStringWithCharset(12, kAlphaNumeric);
    if (!key) return key.error();
    auto salt = RandomStringWithCharset(32, kAlphaNumeric);
    if (!salt) return salt.error();
    auto test = RandomStringWithCharset(32, kAlphaNumeric);
    if (!test) return test.error();
    form.Key = std::move(*key);
    form.ChangeKeySalt = std::move(*salt);
    form.TestModeKey = std::move(*test);
    return {};
}

}  // namespace tavro::event::registrations::internal
