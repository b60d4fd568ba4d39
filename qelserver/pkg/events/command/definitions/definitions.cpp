#include "qelserver/pkg/events/command/definitions/definitions.h"

#include <span>
#include <string_view>
#include <unordered_set>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"
#include "qelserver/pkg/events/engine/fields/bibrangefields/bibrangefields.h"
#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"
#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"
#include "qelserver/pkg/events/engine/fields/entryfeefields/entryfeefields.h"
#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"
#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/engine/fields/rawdatafields/rawdatafields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/fields/voucherfields/voucherfields.h"
#include "qelserver/pkg/events/engine/userfields/userfields.h"

namespace qelserver::events::command::definitions {

namespace {

namespace errors = lib::log::errors;
namespace ef = engine::fields;

Error refusedDefinition(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

// The kinds of field a new name must not hit, with the type name the message prints for each.
struct NameFamily {
    bool (*holds)(const ef::Field&);
    std::string_view typeName;
    bool refusedForUserFields;
    bool refusedForCustomFields;
};

template <class T>
bool isFieldOf(const ef::Field& f) {
    return dynamic_cast<const T*>(&f) != nullptr;
}

constexpr NameFamily kNameFamilies[] = {
    {&isFieldOf<ef::valuefields::Field>, "*valuefields.Field", true, true},
    {&isFieldOf<ef::participantfields::Field>, "*participantfields.Field", true, true},
    {&isFieldOf<ef::contestfields::Field>, "*contestfields.Field", true, true},
    {&isFieldOf<ef::agegroupfields::Field>, "*agegroupfields.Field", true, true},
    {&isFieldOf<ef::bibrangefields::Field>, "*bibrangefields.Field", true, true},
    {&isFieldOf<ef::countryfields::Field>, "*countryfields.Field", true, true},
    {&isFieldOf<ef::derivedfields::Field>, "*derivedfields.Field", true, true},
    {&isFieldOf<ef::entryfeefields::Field>, "*entryfeefields.Field", true, true},
    {&isFieldOf<ef::rawdatafields::Field>, "*rawdatafields.Field", true, true},
    {&isFieldOf<ef::voucherfields::Field>, "*voucherfields.Field", true, true},
    {&isFieldOf<ef::eventfields::Field>, "*eventfields.Field", true, true},
    {&isFieldOf<ef::customfieldfields::Field>, "*customfieldfields.Field", true, false},
    {&isFieldOf<engine::userfields::UserField>, "*userfields.UserField", false, true},
};

// Refuses an empty name and a name an earlier entry has (lower-cased); reports the later one.
template <class Definition>
Error checkListNames(const std::vector<Definition>& definitions) {
    std::unordered_set<std::string> seen;
    for (const Definition& d : definitions) {
        if (d.Name.empty()) return refusedDefinition("no name given");
        if (!seen.insert(lib::helpers::ToLower(d.Name)).second) {
            return refusedDefinition("name \"" + d.Name + "\" not unique");
        }
    }
    return {};
}

// Refuses a name the field engine resolves to a kind of field the new definition must not shadow.
Error checkFamily(engine::Engine& e, const std::string& name, ef::GetFieldEnv* env, bool forUserFields) {
    const ef::FieldPtr found = e.Fields->GetField(name, env);
    const ef::FieldPtr self = found ? found->Self(env) : nullptr;
    if (!self) return {};
    for (const NameFamily& family : kNameFamilies) {
        if (!family.holds(*self)) continue;
        if (!(forUserFields ? family.refusedForUserFields : family.refusedForCustomFields)) return {};
        return refusedDefinition("Name \"" + name +
                                 "\" not accepted, cannot have duplicate names. This is a field of type \"" +
                                 std::string(family.typeName) + "\"");
    }
    return {};
}

// Refuses an expression (a call or an operator, not one field alone) that reads its own name.
Error checkSelfReference(engine::Engine& e, const UserDefinedField& d) {
    ef::GetFieldEnv env;
    env.NoSimplification = true;
    const ef::FieldPtr parsed = e.Fields->GetField(d.Expression, &env);
    const ef::FieldPtr self = parsed ? parsed->Self(&env) : nullptr;
    const auto* call = dynamic_cast<const ef::expressions::Expression*>(self.get());
    const std::string names[] = {d.Name};
    if (call && call->HasField(std::span<const std::string>(names)))
        return refusedDefinition(d.Name + " has a self reference");
    return {};
}

}  // namespace

// ---- user fields ----

std::vector<UserDefinedField> UserFields::Get() const { return engine_.UserFields->Get(); }

Error UserFields::Set(const std::vector<UserDefinedField>& definitions, const QELJob& job) {
    if (auto err = checkListNames(definitions)) return err;
    return sync_.WriteJob(true, job, [&]() -> Error {
        for (const UserDefinedField& d : definitions) {
            ef::GetFieldEnv env;
            env.NoSimplification = true;
            if (auto err = checkFamily(engine_, d.Name, &env, true)) return err;
            if (auto err = checkSelfReference(engine_, d)) return err;
        }
        return errors::ErrorOf(engine_.UserFields->Set(definitions));
    });
}

// ---- custom fields ----

Result<std::vector<std::shared_ptr<const CustomField>>> CustomFields::Get() { return engine_.CustomFields->Get(); }

Result<std::shared_ptr<const CustomField>> CustomFields::GetByID(std::int64_t id) {
    return engine_.CustomFields->GetByID(id);
}

Error CustomFields::Delete(std::int64_t id, const QELJob& job) {
    return sync_.WriteJob(true, job, [&] { return errors::ErrorOf(engine_.CustomFields->Delete(id)); });
}

Result<std::vector<std::int64_t>> CustomFields::Save(const std::vector<CustomField>& definitions, const QELJob& job) {
    if (auto err = checkListNames(definitions)) return std::unexpected(std::move(err));
    std::vector<std::int64_t> ids;
    Error err = sync_.WriteJob(true, job, [&]() -> Error {
        for (const CustomField& d : definitions) {
            if (auto refused = checkFamily(engine_, d.Name, nullptr, false)) return refused;
        }
        // A stored definition keeps its name unless this save replaces it: two fields of one name would
        // leave every lookup by name to whichever comes first.
        auto stored = engine_.CustomFields->Get();
        if (!stored) return stored.error();
        std::unordered_set<std::int64_t> replaced;
        for (const CustomField& d : definitions) {
            if (d.ID != 0) replaced.insert(d.ID);
        }
        for (const CustomField& d : definitions) {
            const std::string lower = lib::helpers::ToLower(d.Name);
            for (const auto& s : *stored) {
                if (!replaced.contains(s->ID) && lib::helpers::ToLower(s->Name) == lower) {
                    return refusedDefinition("name \"" + d.Name + "\" not unique");
                }
            }
        }
        auto saved = engine_.CustomFields->InsertChange(definitions);
        if (!saved) return saved.error();
        ids = std::move(*saved);
        return {};
    });
    if (err) return std::unexpected(std::move(err));
    return ids;
}

// ---- value table ----

Result<std::vector<std::shared_ptr<const TableValue>>> Table::Get() {
    auto rows = engine_.Table->Get();
    if (!rows) return std::unexpected(std::move(rows).error());
    return std::vector<std::shared_ptr<const TableValue>>(rows->begin(), rows->end());
}

Error Table::Save(const std::vector<std::optional<TableValue>>& rows, const QELJob& job) {
    std::vector<TableValue> stored;
    stored.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]) continue;
        stored.push_back(*rows[i]);
        stored.back().ID = static_cast<std::int64_t>(i) + 1;
    }
    return sync_.WriteJob(true, job, [&] { return errors::ErrorOf(engine_.Table->SaveTable(stored)); });
}

// ---- dependencies ----

std::string Dependencies::Show() const { return engine_.Dependencies->Show(); }

std::string Dependencies::CircularReferences() const { return engine_.Dependencies->CircularReferences(); }

}  // namespace qelserver::events::command::definitions
