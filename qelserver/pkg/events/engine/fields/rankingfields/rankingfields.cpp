#include "qelserver/pkg/events/engine/fields/rankingfields/rankingfields.h"

#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <utility>

#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::rankingfields {

namespace {

namespace lists = eventmodel::variant::lists;
using Code = SubFieldRanking;

constexpr std::size_t kMaxName = 100;

// Returns the number of a text that is a decimal integer as a whole (a sign allowed), else none.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// Returns the number of a text of digits only, else none.
std::optional<std::int64_t> digitsNumber(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    return wholeNumber(text);
}

struct Keyword {
    std::string_view word;
    Code code;
};

constexpr std::array<Keyword, 4> kNeighbours{{
    {"PREV", Code::kPrev},
    {"NEXT", Code::kNext},
    {"TOP", Code::kTop},
    {"LAST", Code::kLast},
}};

constexpr std::array<std::string_view, 8> kSuffixes{"", ".P", ".Th", ".Max", ".Prev.", ".Next.", ".Top.", ".Last."};

bool hasForward(Code c) { return c >= Code::kPrev; }

std::string upper(std::string_view text) {
    return FamilyName(text, 0, std::numeric_limits<std::size_t>::max()).value_or(std::string());
}

}  // namespace

// ---- RankingFields ----

bool RankingFields::exists(std::int64_t id) const { return rankings_.GetByID(id).has_value(); }

FieldPtr RankingFields::GetField(std::string_view name, IsFieldMode mode, GetFieldEnv*) const {
    const auto t = Find(name, mode);
    if (!t) return nullptr;
    return std::make_shared<Field>(*this, t->rankingID, t->code, t->forward, t->byName);
}

FieldPtr RankingFields::getSubField(std::int64_t rankingID, std::string_view sub, bool byName) const {
    const auto t = ParseSubField(rankingID, upper(sub), byName);
    if (!t) return nullptr;
    return std::make_shared<Field>(*this, t->rankingID, t->code, t->forward, t->byName);
}

std::optional<RankingFields::Target> RankingFields::Find(std::string_view name, IsFieldMode mode) const {
    const auto up = FamilyName(name, 1, kMaxName);
    if (!up) return std::nullopt;
    if (mode != IsFieldMode::kUserNames) {
        const std::string_view u = *up;
        if (u.size() >= 7 && u.starts_with("RANKMAX")) {
            if (const auto id = wholeNumber(u.substr(7)); id && exists(*id))
                return Target{*id, Code::kMaxRank, "", false};
        }
        if (u.starts_with("RANK")) {
            const std::string_view rest = u.substr(4);
            std::string_view number, sub;
            if (const std::size_t dot = rest.find('.'); dot == std::string_view::npos) {
                std::size_t digits = 0;
                while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
                number = rest.substr(0, digits);
                sub = rest.substr(digits);
            } else {
                number = rest.substr(0, dot);
                sub = rest.substr(dot + 1);
            }
            const std::int64_t id = wholeNumber(number).value_or(0);
            // A defined ranking's number decides: no name is tried after it.
            if (exists(id)) return ParseSubField(id, sub, false);
        }
        if (mode == IsFieldMode::kBuiltIn) return std::nullopt;
    }
    return nameForm(*up);
}

std::optional<RankingFields::Target> RankingFields::nameForm(std::string_view u) const {
    auto defs = rankings_.Get();
    if (!defs) FamilyReadWarning(log_, defs.error(), "error getting rankings in RankingField.GetField");
    struct Named {
        std::int64_t id;
        std::string name;
    };
    std::vector<Named> names;
    if (defs) {
        for (const auto& d : *defs) {
            // A ranking without a name would claim every sub-field word ("P", "Max", "Next.x") on its own.
            if (!d->Name.empty()) names.push_back({d->ID, upper(d->Name)});
        }
    }
    for (const auto& n : names) {
        if (u == n.name) return Target{n.id, Code::kRank, "", true};
        if (n.name.size() < u.size() && u[n.name.size()] == '.' && u.starts_with(n.name)) {
            if (auto t = ParseSubField(n.id, u.substr(n.name.size() + 1), true)) return t;
        }
    }
    for (const auto& n : names) {
        if (n.name.size() < u.size() && u.starts_with(n.name)) {
            if (auto t = ParseSubField(n.id, u.substr(n.name.size()), true)) return t;
        }
    }
    if (u.starts_with("AUTORANK")) {
        std::string_view rest = u.substr(8);
        if (rest.starts_with('.')) rest.remove_prefix(1);
        return ParseSubField(kAutoRankID, rest, true);
    }
    return std::nullopt;
}

std::optional<RankingFields::Target> RankingFields::ParseSubField(std::int64_t rankingID, std::string_view sub,
                                                                  bool byName) {
    auto plain = [&](Code c) { return Target{rankingID, c, "", byName}; };
    if (sub.empty() || sub == "RANK") return plain(Code::kRank);
    if (sub == "P") return plain(Code::kRankP);
    if (sub == "TH") return plain(Code::kRankTh);
    if (sub == "MAX") return plain(Code::kMaxRank);
    for (const auto& k : kNeighbours) {
        if (sub.starts_with(k.word) && sub.size() > k.word.size() && sub[k.word.size()] == '.') {
            return Target{rankingID, k.code, std::string(sub.substr(k.word.size() + 1)), byName};
        }
    }
    for (const auto& k : kNeighbours) {
        if (!sub.starts_with(k.word)) continue;
        std::string_view n = sub.substr(k.word.size());
        std::string_view suffix = ".DECIMAL";
        if (n.ends_with("TEXT")) {
            n.remove_suffix(4);
            suffix = ".TEXT";
        } else if (n.ends_with("R")) {
            n.remove_suffix(1);
            suffix = ".ROUNDED";
        }
        const auto result = digitsNumber(n);
        if (!result) return std::nullopt;
        return Target{rankingID, k.code, "TIME" + std::to_string(*result) + std::string(suffix), byName};
    }
    return std::nullopt;
}

// ---- Field ----

Field::Field(const RankingFields& family, std::int64_t rankingID, SubFieldRanking code, std::string forward,
             bool byName)
    : RankID(rankingID), SubField(code), family_(family), forwardField_(std::move(forward)), byName_(byName) {
    static constexpr std::array<Evaluate, 8> kEvaluate{&Field::rank, &Field::rankP, &Field::rankTh, &Field::maxRank,
                                                       &Field::prev, &Field::next,  &Field::top,    &Field::last};
    evaluate_ = kEvaluate[static_cast<std::size_t>(code)];
    std::string suffix(kSuffixes[static_cast<std::size_t>(code)]);
    if (hasForward(code)) {
        const FieldPtr f = ForwardField();
        suffix += f ? f->ToString(false, 0) : forwardField_;
    }
    if (byName) {
        if (rankingID == kAutoRankID) {
            fieldName_ = "AutoRank" + suffix;
            return;
        }
        if (auto def = family.Rankings().GetByID(rankingID); def && !(*def)->Name.empty()) {
            std::string text = (*def)->Name + suffix;
            const auto back = family.Find(text, IsFieldMode::kAll);
            if (back && back->rankingID == rankingID && back->code == code) {
                fieldName_ = std::move(text);
                return;
            }
        }
    }
    fieldName_ = "Rank" + std::to_string(rankingID) + suffix;
}

FieldPtr Field::ForwardField() const {
    if (!hasForward(SubField)) return nullptr;
    return family_.Registry().GetField(forwardField_, nullptr);
}

void Field::AddDependency(Dependency& dep) const {
    auto calc = family_.Rankings().GetCalculator(RankID);
    if (!calc) return;
    dep.InterRecordDependency = true;
    dep.AddEntity(calc->EntityID());
    if (!hasForward(SubField)) return;
    if (const FieldPtr f = ForwardField()) f->AddDependency(dep);
    dep.TopPrevNextLastDependency = true;
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(*this); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    auto calc = family_.Rankings().GetCalculatorWithEnv(RankID, env);
    if (!calc) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return (this->*evaluate_)(*calc, pids, env);
}

RListPtr Field::rank(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return r.GetRanks(pids, env);
}
RListPtr Field::rankP(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return r.GetRanksP(pids, env);
}
RListPtr Field::rankTh(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return r.GetRanksTH(pids, env);
}
RListPtr Field::maxRank(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return r.GetMaxRanks(pids, env);
}

// The forward text is parsed (from the registry's cache) at every evaluation, so that it follows
// changes of what names mean.
RListPtr Field::neighbour(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env,
                          NeighbourGetter getter) const {
    const FieldPtr f = ForwardField();
    if (!f) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return (r.*getter)(pids, *f, env);
}
RListPtr Field::prev(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return neighbour(r, pids, env, &rankings::Ranking::GetPrevPosFieldValueMulti);
}
RListPtr Field::next(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return neighbour(r, pids, env, &rankings::Ranking::GetNextPosFieldValueMulti);
}
RListPtr Field::top(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return neighbour(r, pids, env, &rankings::Ranking::GetTopPosFieldValueMulti);
}
RListPtr Field::last(rankings::Ranking& r, const PartIDList& pids, GetValueEnv* env) const {
    return neighbour(r, pids, env, &rankings::Ranking::GetLastPosFieldValueMulti);
}

FieldPtr Field::SelfForSort(int) const {
    if (SubField == Code::kRankP || SubField == Code::kRankTh) {
        return std::make_shared<Field>(family_, RankID, Code::kRank, "", false);
    }
    return shared_from_this();
}

FieldPtr Field::Simplify(const VariantMap* args, GetFieldEnv* env) const {
    if (forwardField_.empty()) return nullptr;
    const FieldPtr f = family_.Registry().GetField(forwardField_, env);
    if (!f) return nullptr;
    const FieldPtr simpler = f->Simplify(args, env);
    if (!simpler) return nullptr;
    return std::make_shared<Field>(family_, RankID, SubField, simpler->ToString(false, 0), byName_);
}

std::string Field::ToString(bool, int) const { return fieldName_; }

}  // namespace qelserver::events::engine::fields::rankingfields
