// A map-backed Resolver for the tests of this package, which sits below the file container.
#pragma once

#include <map>
#include <utility>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types::internal {

struct TestResolver final : Resolver {
    std::map<std::pair<std::int64_t, std::int64_t>, Object> objects;

    Result<Object> ResolveReference(const Object& o) const override {
        const auto* r = o.Get<Reference>();
        if (r == nullptr) return o;
        const auto it = objects.find({r->Number, r->Generation});
        if (it == objects.end()) return std::unexpected(lib::log::errors::Foreign("object not found"));
        return it->second;
    }
};

}  // namespace pdfcraft::types::internal
