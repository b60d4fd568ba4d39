// Ranks, rank changes and gaps of split fields, read from automatic rankings of the rankings part.
#include <array>
#include <memory>
#include <string>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::splitfields {

namespace {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;
using rankings::Ranking;
using SFr = SubFieldSplit;
using FFr = SubFieldFormat;

constexpr std::array<std::string_view, 5> kRankKinds{"", ".TOD", ".Gun", ".Chip", ".Sector"};

// The time kind suffix and grouping of a rank sub-field (30-44; 29 reads the automatic time).
struct RankKind {
    std::string_view kind;
    bool bySex = false, byAgeGroup = false;
};
RankKind rankKindOf(SFr s) {
    const auto c = static_cast<std::int64_t>(s) - static_cast<std::int64_t>(SFr::kOverall);
    if (c < 0) return {};
    return {kRankKinds[static_cast<std::size_t>(c / 3)], c % 3 == 1, c % 3 == 2};
}

bool isEmpty(const Variant& v) { return v.getType() == eventmodel::variant::kTypeEmpty; }

// Which neighbour a gap or forwarded format reads.
enum class Position { kTop, kPrev, kNext, kLast, kNone };
Position positionOf(FFr f) {
    switch (f) {
        case FFr::kGapTop:
        case FFr::kGapTopRounded:
        case FFr::kGapTopDecimal:
        case FFr::kTop:
            return Position::kTop;
        case FFr::kGapPrev:
        case FFr::kGapPrevRounded:
        case FFr::kGapPrevDecimal:
        case FFr::kPrev:
            return Position::kPrev;
        case FFr::kGapNext:
        case FFr::kGapNextRounded:
        case FFr::kGapNextDecimal:
        case FFr::kNext:
            return Position::kNext;
        case FFr::kGapLast:
        case FFr::kGapLastRounded:
        case FFr::kGapLastDecimal:
        case FFr::kLast:
            return Position::kLast;
        default:
            return Position::kNone;
    }
}
bool isGapText(FFr f) { return f == FFr::kGapTop || f == FFr::kGapPrev || f == FFr::kGapNext || f == FFr::kGapLast; }
bool isGapValue(FFr f) {
    const auto c = static_cast<std::int64_t>(f);
    return c >= static_cast<std::int64_t>(FFr::kGapTop) && c <= static_cast<std::int64_t>(FFr::kGapLastDecimal) &&
           !isGapText(f);
}
bool isForward(FFr f) {
    const auto c = static_cast<std::int64_t>(f);
    return c >= static_cast<std::int64_t>(FFr::kTop) && c <= static_cast<std::int64_t>(FFr::kNext);
}
// The gap values read the rounded or the decimal time.
std::string_view gapValueSuffix(FFr f) {
    return (static_cast<std::int64_t>(f) - static_cast<std::int64_t>(FFr::kGapTop)) % 3 == 1 ? ".Rounded" : ".Decimal";
}

PartIDList positionPIDs(Ranking& r, Position p, const PartIDList& pids, GetValueEnv* env) {
    switch (p) {
        case Position::kTop:
            return r.GetTopPosPID(pids, env);
        case Position::kPrev:
            return r.GetPrevPosPID(pids, env);
        case Position::kNext:
            return r.GetNextPosPID(pids, env);
        case Position::kLast:
            return r.GetLastPosPID(pids, env);
        default:
            return PartIDList(pids.size(), 0);
    }
}

RListPtr positionValues(Ranking& r, Position p, const PartIDList& pids, const fields::Field& f, GetValueEnv* env) {
    switch (p) {
        case Position::kTop:
            return r.GetTopPosFieldValueMulti(pids, f, env);
        case Position::kPrev:
            return r.GetPrevPosFieldValueMulti(pids, f, env);
        case Position::kNext:
            return r.GetNextPosFieldValueMulti(pids, f, env);
        case Position::kLast:
            return r.GetLastPosFieldValueMulti(pids, f, env);
        default:
            return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    }
}

Variant positionValue(Ranking& r, Position p, PartID pid, const fields::Field& f, GetValueEnv* env) {
    switch (p) {
        case Position::kTop:
            return r.GetTopPosFieldValue(pid, f, env);
        case Position::kPrev:
            return r.GetPrevPosFieldValue(pid, f, env);
        case Position::kNext:
            return r.GetNextPosFieldValue(pid, f, env);
        case Position::kLast:
            return r.GetLastPosFieldValue(pid, f, env);
        default:
            return {};
    }
}

// The gap texts: each contest format turned into its gap format once per list.
class GapTexts {
public:
    GapTexts(Fields& registry, const PartIDList& pids, GetValueEnv* env) {
        FieldPtr f = registry.GetField("Contest.TimeFormat", nullptr);
        formats_ =
            f ? f->GetValueMulti(pids, env)->ToString() : lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    }
    // Returns own minus other written in the gap format of row i's contest.
    std::string Text(std::size_t i, const Variant& own, const Variant& other) {
        const std::string& contestFormat = formats_->Values()[i];
        if (!format_ || contestFormat != lastContestFormat_) {
            lastContestFormat_ = contestFormat;
            format_ = times::GetTimeFormat(gapTimeFormat(contestFormat, true));
        }
        return format_->FormatTime(own.toDecimal() - other.toDecimal());
    }

private:
    lists::StringListPtr formats_;
    std::string lastContestFormat_;
    std::shared_ptr<const times::TimeFormat> format_;
};

}  // namespace

rankings::AutoRankDefinition AutoRankDefinitionOf(std::string_view split, std::string_view kind, bool bySex,
                                                  bool byAgeGroup) {
    rankings::AutoRankDefinition def;
    def.Group.emplace_back("CONTEST");
    if (bySex) def.Group.emplace_back("SEX");
    if (byAgeGroup) def.Group.emplace_back("AGEGROUP1");
    def.Sort.push_back(std::string(split) + std::string(kind) + ".DECIMAL");
    def.Filter = "[" + std::string(split) + ".TIMESET]";
    def.UseTies = true;
    return def;
}

std::string gapTimeFormat(std::string_view format, bool withSign) {
    if (withSign) return "+" + gapTimeFormat(format, false);
    if (format.empty()) return "HH:MM:Ss";
    std::size_t p = format.rfind('.');
    if (p == std::string_view::npos) p = format.rfind(',');
    if (p == std::string_view::npos) p = format.size() - 1;
    std::string out(format);
    if (p < 2) return out;
    for (std::size_t i = 0; i + 1 < p; ++i) {
        if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
    return out;
}

rankings::RankingPtr Field::getAutoRank(std::string_view split, std::string_view kind, bool bySex,
                                        bool byAgeGroup) const {
    auto* r = family_.Rankings();
    if (!r) return nullptr;
    const std::int32_t hint = lastAutoRankID_.load(std::memory_order_relaxed);
    auto ranking = r->GetAutoRank(AutoRankDefinitionOf(split, kind, bySex, byAgeGroup), hint);
    if (ranking && ranking->ID() != hint)
        lastAutoRankID_.store(static_cast<std::int32_t>(ranking->ID()), std::memory_order_relaxed);
    return ranking;
}

rankings::RankingPtr Field::rankingFor(std::string_view split, GetValueEnv* env) const {
    if (SubField == SFr::kAutoRank) {
        auto* r = family_.Rankings();
        if (!r || !env) return nullptr;
        return r->GetCalculatorWithEnv(-1, env);
    }
    const RankKind k = rankKindOf(SubField);
    return getAutoRank(split, k.kind, k.bySex, k.byAgeGroup);
}

RListPtr Field::getValueMultiRank(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                  GetValueEnv* env) const {
    return rankValues(pids, split, pn, Format, env);
}

RListPtr Field::rankValues(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn, FFr format,
                           GetValueEnv* env) const {
    // Each participant may be at a split of its own: then rankings are chosen per participant.
    if (pn.Steps != 0 || pn.PrevField || pn.NextField || split == splits::kLastSplit)
        return rankPerParticipant(pids, split, pn, format, env);
    return rankListWay(pids, split, format, env);
}

RListPtr Field::rankListWay(const PartIDList& pids, std::string_view split, FFr format, GetValueEnv* env) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    rankings::RankingPtr r = rankingFor(split, env);
    if (!r) return lists::NewVariantList(n);
    switch (format) {
        case FFr::kRank:
            return r->GetRanks(pids, env);
        case FFr::kRankP:
            return r->GetRanksP(pids, env);
        case FFr::kRankTh:
            return r->GetRanksTH(pids, env);
        case FFr::kMaxRank:
            return r->GetMaxRanks(pids, env);
        default:
            break;
    }
    const Position pos = positionOf(format);
    auto& registry = family_.Registry();
    const std::string kind(rankKindOf(SubField).kind);
    if (isForward(format)) {
        if (!ForwardField) return lists::NewVariantList(n);
        return positionValues(*r, pos, pids, *ForwardField, env);
    }
    if (isGapValue(format)) {
        FieldPtr f = registry.GetField(std::string(split) + kind + std::string(gapValueSuffix(format)), nullptr);
        if (!f) return lists::NewVariantList(n);
        return f->GetValueMulti(pids, env)->Minus(positionValues(*r, pos, pids, *f, env));
    }
    if (!isGapText(format)) return lists::NewVariantList(n);
    FieldPtr f = registry.GetField(std::string(split) + kind + ".Rounded", nullptr);
    if (!f) return lists::NewVariantList(n);
    GapTexts gaps(registry, pids, env);
    const PartIDList at = positionPIDs(*r, pos, pids, env);
    const auto own = f->GetValueMulti(pids, env)->ToVariant();
    const auto other = positionValues(*r, pos, pids, *f, env)->ToVariant();
    auto out = lists::NewStringList(n);
    const bool topOrLast = pos == Position::kTop || pos == Position::kLast;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Variant& mine = own->Values()[i];
        const Variant& theirs = other->Values()[i];
        if (topOrLast) {
            if (isEmpty(mine) || isEmpty(theirs)) continue;
            out->Values()[i] = at[i] == pids[i] ? "--" : gaps.Text(i, mine, theirs);
        } else {
            if (isEmpty(mine)) continue;
            if (at[i] < 1) {
                out->Values()[i] = "--";
            } else if (!isEmpty(theirs)) {
                out->Values()[i] = gaps.Text(i, mine, theirs);
            }
        }
    }
    return out;
}

RListPtr Field::rankPerParticipant(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                   FFr format, GetValueEnv* env) const {
    const auto n = static_cast<std::int64_t>(pids.size());
    auto out = lists::NewVariantList(n);
    const auto names = family_.Splits().GetValueMultiName(pids, split, pn, env)->ToString();
    auto& registry = family_.Registry();
    const std::string kind(rankKindOf(SubField).kind);
    const Position pos = positionOf(format);
    std::optional<GapTexts> gaps;
    std::string lastName;
    bool chosen = false;
    rankings::RankingPtr r;
    FieldPtr timeField;  // the split's time field of the gap formats, parsed once per split name
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::string& name = names->Values()[i];
        if (name.empty()) continue;
        if (!chosen || name != lastName) {
            lastName = name;
            chosen = true;
            r = rankingFor(name, env);
            timeField = nullptr;
        }
        if (!r) continue;
        const PartID pid = pids[i];
        Variant& v = out->Values()[i];
        switch (format) {
            case FFr::kRank:
                v = RInt(r->GetRank(pid, env));
                continue;
            case FFr::kRankP:
                v = RString(r->GetRankP(pid, env));
                continue;
            case FFr::kRankTh:
                v = RString(r->GetRankTH(pid, env));
                continue;
            case FFr::kMaxRank:
                v = RInt(r->GetMaxRank(pid, env));
                continue;
            default:
                break;
        }
        if (isForward(format)) {
            if (ForwardField) v = positionValue(*r, pos, pid, *ForwardField, env);
            continue;
        }
        const bool text = isGapText(format);
        if (!text && !isGapValue(format)) continue;
        if (!timeField) {
            timeField =
                registry.GetField(name + kind + std::string(text ? ".Rounded" : gapValueSuffix(format)), nullptr);
            if (!timeField) continue;
        }
        if (!text) {
            const PartIDList one{pid};
            v = timeField->GetValueMulti(one, env)->Minus(positionValues(*r, pos, one, *timeField, env))->Item(0);
            continue;
        }
        if (!gaps) gaps.emplace(registry, pids, env);
        const Variant mine = timeField->GetValue(pid, env);
        if (isEmpty(mine)) continue;
        const PartID other = positionPIDs(*r, pos, PartIDList{pid}, env)[0];
        const bool topOrLast = pos == Position::kTop || pos == Position::kLast;
        if (other < 1) {
            if (!topOrLast) v = RString("--");
            continue;
        }
        const Variant theirs = timeField->GetValue(other, env);
        if (isEmpty(theirs)) continue;
        v = RString(topOrLast && other == pid ? std::string("--") : gaps->Text(i, mine, theirs));
    }
    return out;
}

RListPtr Field::getValueMultiRankChange(const PartIDList& pids, std::string_view split, const splits::PrevNext& pn,
                                        GetValueEnv* env) const {
    splits::PrevNext before = pn;
    if (__builtin_sub_overflow(pn.Steps, 1, &before.Steps))
        return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    const auto now = rankValues(pids, split, pn, FFr::kRank, env)->ToInt();
    const auto then = rankValues(pids, split, before, FFr::kRank, env)->ToInt();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::int64_t a = now->Values()[i], b = then->Values()[i];
        if (a > 0 && b > 0) out->Values()[i] = RInt(a - b);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::splitfields
