// The team scores part: definitions with their calculators.
#include "qelserver/pkg/events/engine/teamscores/teamscores.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qelserver::events::engine::teamscores {

namespace errors = lib::log::errors;

TeamScores::TeamScores(Store& table, calculator::References refs) : TableAccess(table), refs_(std::move(refs)) {}

TeamScores::~TeamScores() {
    std::vector<TeamScorePtr> all;
    {
        std::unique_lock lock(calculatorsMux_);
        for (auto it = calculators_.Range(); it.Next();) all.push_back(it.Item());
    }
    for (auto& c : all) c->Destroy();
}

TeamScorePtr TeamScores::GetCalculator(std::int64_t id) const {
    {
        std::shared_lock lock(calculatorsMux_);
        if (auto c = calculators_.Get(id)) return c;
    }
    if (id <= 0) return nullptr;
    auto def = store_.GetByID(id);
    if (!def) return nullptr;
    std::unique_lock lock(calculatorsMux_);
    if (auto c = calculators_.Get(id)) return c;
    auto c = TeamScore::NewTeamScoreFromModel(**def, refs_);
    (void)calculators_.Set(id, c);
    return c;
}

Result<std::int64_t> TeamScores::InsertChange(const eventmodel::TeamScore& definition) {
    eventmodel::TeamScore copy = definition;
    TeamScorePtr existing;
    std::optional<std::string> oldName;
    if (copy.ID != 0) {
        auto stored = store_.GetByID(copy.ID);
        if (!stored && errors::No(stored.error()) != -404) return std::unexpected(std::move(stored).error());
        if (stored) {
            oldName = (*stored)->Name;
            existing = GetCalculator(copy.ID);
        }
    }
    auto saved = store_.InsertChange(copy);
    if (!saved) return std::unexpected(std::move(saved).error());
    copy.ID = *saved;
    if (existing) {
        existing->UpdateModel(copy);
        if (oldName && *oldName == copy.Name) return copy.ID;
    } else {
        std::unique_lock lock(calculatorsMux_);
        (void)calculators_.Set(copy.ID, TeamScore::NewTeamScoreFromModel(copy, refs_));
    }
    // New or renamed: names that refer to team scores must parse anew.
    fieldMeaningsChanged();
    return copy.ID;
}

Result<void> TeamScores::Delete(std::int64_t id) {
    auto calc = GetCalculator(id);
    if (!calc) return std::unexpected(errors::New("cannot delete team score, ID not existing", errors::ErrNo{-400}));
    if (auto r = store_.Delete(id); !r) return r;
    {
        std::unique_lock lock(calculatorsMux_);
        if (calculators_.Get(id) == calc) calculators_.Remove(id);
    }
    calc->Destroy();
    fieldMeaningsChanged();
    return {};
}

void TeamScores::fieldMeaningsChanged() {
    if (refs_.Dependencies) refs_.Dependencies->FieldMeaningsChanged();
}

void TeamScores::Rescore() const {
    std::vector<TeamScorePtr> all;
    {
        std::shared_lock lock(calculatorsMux_);
        for (auto it = calculators_.Range(); it.Next();) all.push_back(it.Item());
    }
    for (auto& c : all) c->Rescore();
}

PartIDList TeamScores::GetPIDArray(std::int64_t id, std::int64_t from, std::int64_t to, std::int64_t place,
                                   GetValueEnv* env) const {
    auto calc = GetCalculator(id);
    return calc ? calc->GetPIDArray(from, to, place, env) : PartIDList{};
}

std::vector<std::int64_t> TeamScores::EntityIDs(std::span<const std::int64_t> ids) const {
    std::vector<std::int64_t> out;
    std::shared_lock lock(calculatorsMux_);
    for (std::int64_t id : ids)
        if (auto c = calculators_.Get(id)) out.push_back(c->EntityID());
    return out;
}

std::vector<std::int64_t> TeamScores::EntityIDsAllTeamScores() const {
    std::vector<std::int64_t> out;
    std::shared_lock lock(calculatorsMux_);
    for (auto it = calculators_.Range(); it.Next();) out.push_back(it.Item()->EntityID());
    return out;
}

}  // namespace qelserver::events::engine::teamscores
