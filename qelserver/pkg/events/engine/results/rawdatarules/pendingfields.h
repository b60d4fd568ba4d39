// pendingfields: the result fields the raw-data rules read for their bounds, "T" followed by a result
// number and "FinishTimeLimit", as fields that read empty until the result family is built, so that a
// bound reads as no time (not as the fallback family's 0, which is a time). Letter case is ignored.
// The engine adds the family before the fallback; it goes when the result family is registered. (The
// participant field "Contest" needs no stand-in: the fallback's 0 is "no contest" to the rules.)
//
//   registry.AddHandler(std::make_shared<PendingFields>(), IsFieldMode::kAll, false);
//   registry.GetField("T5", nullptr)->GetValueMulti(pids, env);   // one empty value per handle
#pragma once

#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/field.h"

namespace qelserver::events::engine::results::rawdatarules {

// A recognised name that has no values yet.
class PendingField final : public fields::LeafField {
public:
    explicit PendingField(std::string name) : name_(std::move(name)) {}
    fields::FieldPtr Copy() const override;
    // Returns a VariantList of empty values, one per entry.
    fields::RListPtr GetValueMulti(const fields::PartIDList& pids, fields::GetValueEnv* env) const override;
    // Returns the name as parsed.
    std::string ToString(bool, int) const override { return name_; }

private:
    const std::string name_;
};

class PendingFields final : public fields::Handler {
public:
    // Returns a PendingField for "T" + digits or "FinishTimeLimit", else null.
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode mode, fields::GetFieldEnv* env) const override;
};

}  // namespace qelserver::events::engine::results::rawdatarules
