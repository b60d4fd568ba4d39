// resultkind: what a field of the result family tells the filter of the expression language, so
// that a conjunct such as "[TimeSet4]" or "[Finished]" is answered from the result's calculator.
// It sits below the expression package because the built-in functions, which that package holds,
// use the result family.
//
//   if (auto* k = dynamic_cast<const ResultFieldKind*>(f->Self(nullptr).get())) k->ResultID();
#pragma once

#include <cstdint>

namespace qelserver::events::engine::fields {

// A field of the result family.
class ResultFieldKind {
public:
    virtual ~ResultFieldKind() = default;
    // Return the result's ID and what of it the field reads (4: whether there is a time).
    virtual std::int64_t ResultID() const = 0;
    virtual int ResultSubField() const = 0;
};

}  // namespace qelserver::events::engine::fields
