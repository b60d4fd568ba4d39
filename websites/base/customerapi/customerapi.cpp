#include "websites/base/customerapi/customerapi.h"

namespace websites::base::customerapi {

Result<customer::Info> API::Info() {
    customer::Info out;
    auto ok = api_->RequestObject("GET", "/info", {}, {}, out);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

API NewAPI(const std::vector<genapi::Option>& options) {
    std::vector<genapi::Option> all{genapi::WithServer(lib::zvbase::Current().Customer)};
    all.insert(all.end(), options.begin(), options.end());
    return API(genapi::NewAPI(all));
}

}  // namespace websites::base::customerapi
