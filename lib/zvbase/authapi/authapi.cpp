#include "lib/zvbase/authapi/authapi.h"

#include "eventmodel/record/fields.h"

namespace lib::zvbase::authapi {

namespace record = eventmodel::record;

const record::Table& JSONTable(const SignInAsOption*) {
    static constexpr record::Field kFields[] = {
        record::F<&SignInAsOption::ID>("ID"),
        record::F<&SignInAsOption::Name>("Name"),
    };
    static constexpr record::Table kTable{"SignInAsOption", kFields};
    return kTable;
}

Result<std::vector<SignInAsOption>> API::SignInAsOptions() {
    std::vector<SignInAsOption> out;
    auto ok = api_->RequestObject("GET", "/signinas/options", {}, {}, out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

API NewAPI(const std::vector<genapi::Option>& options) {
    std::vector<genapi::Option> all{genapi::WithServer(Current().Auth)};
    all.insert(all.end(), options.begin(), options.end());
    return API(genapi::NewAPI(all));
}

}  // namespace lib::zvbase::authapi
