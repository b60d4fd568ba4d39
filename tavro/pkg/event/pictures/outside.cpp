#include "lib/helpers/urlcheck/fetch.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/event/pictures/internal/common.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::pictures {

namespace errors = lib::log::errors;
using internal::coded;

namespace outside_detail {

namespace urlcheck = lib::helpers::urlcheck;

// What the last fetch of an address gave: its bytes or its error, cached alike.
struct Fetched {
    std::string bytes;
    Error err;
};

Error loadError(std::string cause) {
    return errors::Wrap(errors::Foreign(std::move(cause)), errors::Msg{"error loading external picture"},
                        errors::ErrNo{422});
}

// One GET of the address, every redirect target checked, within the time limit for all hops.
Fetched fetch(const Options& o, std::string url) {
    const urlcheck::FetchOptions fo{.check = o.checkURL,
                                    .guard = [&o](CURL* c) { o.guardCurl(c); },
                                    .timeout = o.fetchTimeout,
                                    .maxBytes = o.maxFetchBytes};
    urlcheck::FetchFailure kind{};
    auto got = urlcheck::Fetch(std::move(url), fo, &kind);
    if (!got) {
        if (kind == urlcheck::FetchFailure::kTooLarge) {
            return {{}, loadError("picture larger than " + std::to_string(o.maxFetchBytes) + " bytes")};
        }
        return {{}, loadError(got.error().Text())};
    }
    if (got->status != 200) return {{}, coded("Image URL returned http status " + std::to_string(got->status), 422)};
    return {std::move(got->body), {}};
}

}  // namespace outside_detail

Result<Bytes> Command::outside(std::string_view url) {
    using outside_detail::Fetched;
    if (!o_.checkURL(url)) return std::unexpected(coded("invalid URL", 422));
    if (!client_) return std::unexpected(errors::New("no event connection"));
    const auto& cache = client_->Cache();
    auto got = cache->Get<Fetched>(internal::kPictures, url, 0);
    if (!got) {
        got = std::make_shared<const Fetched>(outside_detail::fetch(o_, std::string(url)));
        cache->Add(internal::kPictures, url, got, 0);
    }
    if (got->err) return std::unexpected(got->err);
    return Bytes(got, &got->bytes);
}

}  // namespace tavro::event::pictures
