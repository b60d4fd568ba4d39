#include "qelserver/pkg/events/command/data/data.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "eventmodel/collate/collate.h"
#include "lib/gofmt/gofmt.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/command/data/internal/crosstable.h"
#include "qelserver/pkg/events/command/data/internal/formats.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/expressions/expression.h"
#include "qelserver/pkg/events/engine/fields/query.h"
#include "qelserver/pkg/events/engine/fields/rankingfields/rankingfields.h"
#include "qelserver/pkg/events/engine/fields/selectorfields/selectorfields.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/userfields/userfields.h"
#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"
#include "qelserver/pkg/events/memdb/splits/splits.h"

namespace qelserver::events::command::data {

namespace fields = engine::fields;
using fields::FieldPtr;
using fields::GetFieldEnv;
using internal::endsWithUpper;
using memdb::gen::GetValueEnv;

namespace {

constexpr std::string_view kLastSplit = "{LastSplit}";

// A user field's name on the parse context's stack while the field it stands for is walked; a name
// already there ends the walk, so self-referring fields terminate.
class UserFieldScope {
public:
    UserFieldScope(GetFieldEnv& penv, const std::string& name) : stack_(penv.UDFNameStack) {
        entered_ = std::find(stack_.begin(), stack_.end(), name) == stack_.end();
        if (entered_) stack_.push_back(name);
    }
    ~UserFieldScope() {
        if (entered_) stack_.pop_back();
    }
    UserFieldScope(const UserFieldScope&) = delete;
    UserFieldScope& operator=(const UserFieldScope&) = delete;
    bool Entered() const noexcept { return entered_; }

private:
    std::vector<std::string>& stack_;
    bool entered_;
};

bool walkHasAutoRank(const FieldPtr& f, GetFieldEnv& penv) {
    if (!f) return false;
    const FieldPtr s = f->Self(&penv);
    if (!s) return false;
    if (const auto* r = dynamic_cast<const fields::rankingfields::Field*>(s.get())) {
        return r->RankID == fields::rankingfields::kAutoRankID;
    }
    if (const auto* sp = dynamic_cast<const fields::splitfields::Field*>(s.get())) {
        return sp->SubField == fields::splitfields::SubFieldSplit::kAutoRank;
    }
    if (const auto* e = dynamic_cast<const fields::expressions::Expression*>(s.get())) {
        return std::any_of(e->GetParams().begin(), e->GetParams().end(),
                           [&](const FieldPtr& p) { return walkHasAutoRank(p, penv); });
    }
    if (const auto* u = dynamic_cast<const engine::userfields::UserField*>(s.get())) {
        UserFieldScope scope(penv, u->Name);
        return scope.Entered() && walkHasAutoRank(u->ForwardField(nullptr), penv);
    }
    return false;
}

// The placeholder kind of a split name: 1 "{Selector}", 2 "{Selector.Splits}", 3 "{Selector.Legs}".
int placeholderKind(std::string_view splitName) {
    using eventmodel::collate::EqualFold;
    if (EqualFold(splitName, "{Selector}")) return 1;
    if (EqualFold(splitName, "{Selector.Splits}")) return 2;
    if (EqualFold(splitName, "{Selector.Legs}")) return 3;
    return 0;
}

int walkSplitSelector(const FieldPtr& f, GetFieldEnv& penv) {
    if (!f) return 0;
    const FieldPtr s = f->Self(&penv);
    if (!s) return 0;
    if (const auto* sp = dynamic_cast<const fields::splitfields::Field*>(s.get()))
        return placeholderKind(sp->SplitName);
    if (const auto* e = dynamic_cast<const fields::expressions::Expression*>(s.get())) {
        for (const FieldPtr& p : e->GetParams()) {
            if (const int kind = walkSplitSelector(p, penv); kind > 0) return kind;
        }
        return 0;
    }
    if (const auto* u = dynamic_cast<const engine::userfields::UserField*>(s.get())) {
        UserFieldScope scope(penv, u->Name);
        return scope.Entered() ? walkSplitSelector(u->ForwardField(nullptr), penv) : 0;
    }
    return 0;
}

FieldPtr walkReplaceSelector(const FieldPtr& f, GetFieldEnv& penv, const GetValueEnv* env, fields::Fields& registry) {
    if (!f) return f;
    const FieldPtr s = f->Self(&penv);
    if (!s) return f;
    if (const auto* e = dynamic_cast<const fields::expressions::Expression*>(s.get())) {
        std::vector<FieldPtr> params;
        params.reserve(e->GetParams().size());
        for (const FieldPtr& p : e->GetParams()) {
            FieldPtr r = walkReplaceSelector(p, penv, env, registry);
            params.push_back(r ? r : p);
        }
        return e->WithParams(std::move(params));
    }
    if (const auto* u = dynamic_cast<const engine::userfields::UserField*>(s.get())) {
        UserFieldScope scope(penv, u->Name);
        if (!scope.Entered()) return f;
        const FieldPtr target = u->ForwardField(nullptr);
        return target ? walkReplaceSelector(target, penv, env, registry) : f;
    }
    if (const auto* sel = dynamic_cast<const fields::selectorfields::Field*>(s.get())) {
        FieldPtr sub = sel->GetSubstitute(env);
        return sub ? sub : f;
    }
    if (const auto* sp = dynamic_cast<const fields::splitfields::Field*>(s.get())) {
        if (placeholderKind(sp->SplitName) == 0 || !env) return f;
        const std::string text = sp->ToString(false, 0);
        const std::string_view rest = std::string_view(text).substr(std::min(sp->SplitName.size(), text.size()));
        FieldPtr r = registry.GetField(env->Selector + std::string(rest), &penv);
        return r ? r : f;
    }
    return f;
}

// A constant multiplier repeats every record equally often, so "{n}" columns may be evaluated once per
// copy number for the whole list; that holds only while the limits cut between whole records, that is
// while the copy numbers run 1..k, 1..k, ... with k the last of them.
bool wholeBlocks(const std::vector<std::int64_t>& copyNumbers) {
    const std::int64_t k = copyNumbers.back();
    if (k < 1 || copyNumbers.size() % static_cast<std::size_t>(k) != 0) return false;
    for (std::size_t i = 0; i < copyNumbers.size(); ++i) {
        if (copyNumbers[i] != static_cast<std::int64_t>(i % static_cast<std::size_t>(k)) + 1) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(parts[i]);
    }
    return out;
}

}  // namespace

std::int64_t Data::Count(std::string_view filter) {
    fields::Fields& registry = *engine_.Fields;
    auto env = memdb::gen::NewGetValueEnv();
    FieldPtr f = filter.empty() ? nullptr : registry.GetField(filter, nullptr);
    const fields::Query q = fields::GetQuery(registry, std::move(f), {}, {}, nullptr, 0, 0, env.get());
    return static_cast<std::int64_t>(q.ResultSize());
}

std::vector<Variant> Data::Eval(std::span<const std::string> expressions) {
    fields::Fields& registry = *engine_.Fields;
    auto env = memdb::gen::NewGetValueEnv();
    std::vector<Variant> out;
    out.reserve(expressions.size());
    for (const std::string& text : expressions) {
        const FieldPtr f = registry.GetField(text, nullptr);
        out.push_back(f ? f->GetValue(0, env.get()) : Variant());
    }
    return out;
}

void Data::Warm(std::stop_token stop) {
    engine::Engine& e = engine_;
    // The tables behind the participant and contest names, every result's times and every ranking,
    // evaluated side by side as a list evaluates its columns: the contests come without the participant
    // records, so the times and the rankings by contest are calculated while the records load, and a
    // ranking waits for the records only where its groups or times read them.
    std::vector<std::string> columns{"Lastname", "Contest.Name"};
    if (auto calculators = e.Results->GetCalculators()) {
        for (const auto& c : *calculators) {
            if (c) columns.push_back("T" + std::to_string(c->ID()));
        }
    }
    if (auto definitions = e.Rankings->Get()) {
        for (const auto& d : *definitions) {
            if (d) columns.push_back("Rank" + std::to_string(d->ID));
        }
    }
    // Those definitions and the small tables that the times and rankings read come first: while the
    // participants and the passings are read, no table can begin a read of its own.
    memdb::MemDB& t = e.Tables();
    (void)t.OverwriteValues().Get({}, 0);
    (void)t.Contests().Get();
    (void)t.BibRanges().Get();
    (void)t.Splits().Get();
    (void)t.CustomFields().Get();
    (void)t.RawDataRules().Get();
    (void)t.TimingPointRules().Get();
    if (stop.stop_requested()) return;
    // The passings need the participants' handles only, not their records: they are read meanwhile.
    std::jthread passings;
    if (e.RawData)
        passings = std::jthread([&e] { lib::helpers::rpanic::Handler("Data.Warm", [&] { e.RawData->FillCache(); }); });
    auto env = memdb::gen::NewGetValueEnv();
    sync_.ReadJobConsistent(
        [&] { (void)fields::MultiEvalArray(*e.Fields, e.PartIDs().AllPIDs(), columns, {}, env.get()); });
}

bool Data::fieldHasAutoRank(std::string_view text) {
    GetFieldEnv penv;
    return walkHasAutoRank(engine_.Fields->GetField(text, nullptr), penv);
}

int Data::fieldHasSplitSelector(std::string_view text) {
    GetFieldEnv penv;
    return walkSplitSelector(engine_.Fields->GetField(text, nullptr), penv);
}

std::string Data::replaceSelector(std::string_view text, GetValueEnv* env) {
    GetFieldEnv penv;
    penv.NoSimplification = true;
    fields::Fields& registry = *engine_.Fields;
    const FieldPtr f = registry.GetField(text, &penv);
    if (!f) return std::string(text);
    const FieldPtr r = walkReplaceSelector(f, penv, env, registry);
    return (r ? r : f)->ToString(false, 0);
}

std::int64_t Data::getAutoRankID(const ListRequest& request, std::string_view selector, bool hasSplitSelector,
                                 GetValueEnv* env) {
    const auto has = [this](const std::string& t) { return fieldHasAutoRank(t); };
    const bool filterHas = !request.Filter.empty() && fieldHasAutoRank(request.Filter);
    const bool needed = filterHas || std::any_of(request.Columns.begin(), request.Columns.end(), has) ||
                        std::any_of(request.Sort.begin(), request.Sort.end(), has);
    if (!needed || !engine_.Rankings) return 0;

    engine::rankings::AutoRankDefinition def;
    def.UseTies = true;
    for (const std::string& g : request.Groups) def.Group.push_back(replaceSelector(g, env));

    // Sort entries up to and including the last group's are the grouping; the rank sorts by the rest.
    const std::string lastGroup =
        request.Groups.empty() ? std::string() : eventmodel::collate::ToUpperSimple(request.Groups.back());
    bool groupMet = lastGroup.empty();
    for (const std::string& entry : request.Sort) {
        if (!groupMet) {
            const std::string upper = eventmodel::collate::ToUpperSimple(entry);
            const std::string_view cut = std::string_view(upper).substr(0, upper.find(" DESC"));
            groupMet = cut == lastGroup;
            continue;
        }
        std::string_view text = entry;
        const bool desc = endsWithUpper(text, " DESC");
        if (desc) text.remove_suffix(5);
        if (fieldHasAutoRank(entry)) break;
        def.Sort.push_back(replaceSelector(text, env));
        def.SortDesc.push_back(desc);
    }

    std::string rankFilter;
    if (!selector.empty()) {
        const std::string sel(selector);
        const bool lastSplit = eventmodel::collate::EqualFold(selector, kLastSplit);
        if (hasSplitSelector) {
            if (lastSplit) {
                def.Sort.push_back(sel + ".OrderPos");
                def.SortDesc.push_back(true);
            }
            def.Sort.push_back(sel + ".Decimal");
            def.SortDesc.push_back(false);
            rankFilter = "[" + sel + ".TimeSet]=1";
        } else if (!lastSplit) {
            def.Sort.push_back(replaceSelector("SelectorProgress", env));
            def.SortDesc.push_back(true);
            def.Sort.push_back(replaceSelector("SelectorTime", env));
            def.SortDesc.push_back(false);
            rankFilter = replaceSelector("[SelectorID]>0", env);
        }
    }
    if (!request.Filter.empty() && !filterHas) {
        const std::string f = replaceSelector(request.Filter, env);
        rankFilter = rankFilter.empty() ? f : rankFilter + " AND (" + f + ")";
    }
    def.Filter = std::move(rankFilter);
    const engine::rankings::RankingPtr ranking = engine_.Rankings->GetAutoRank(def, 0);
    return ranking ? ranking->ID() : 0;
}

Result<Output> Data::List(const ListRequest& request) {
    fields::Fields& registry = *engine_.Fields;
    const FieldPtr multiplier = request.Multiplier.empty() ? nullptr : registry.GetField(request.Multiplier, nullptr);
    auto envOwner = memdb::gen::NewGetValueEnv();
    GetValueEnv* env = envOwner.get();
    const auto start = std::chrono::steady_clock::now();
    lib::log::Info().Msg("LIST: " + joined(request.Columns) + " // " + request.Filter + " // " + joined(request.Sort),
                         engine_.LogAugmentor, memdb::gen::EnvLog{env});
    memdb::gen::DepthInc(env);

    // One suffix only, " CASE" first: "X DESC CASE" sorts "X DESC" exactly.
    std::vector<FieldPtr> sortFields;
    std::vector<fields::SortMode> sortModes;
    for (const std::string& entry : request.Sort) {
        std::string_view text = entry;
        fields::SortMode mode = fields::SortMode::kAscending;
        if (endsWithUpper(text, " CASE")) {
            mode = fields::SortMode::kAscendingExact;
            text.remove_suffix(5);
        } else if (endsWithUpper(text, " DESC")) {
            mode = fields::SortMode::kDescending;
            text.remove_suffix(5);
        }
        const FieldPtr f = registry.GetField(text, nullptr);
        if (!f) continue;
        sortFields.push_back(f->SelfForSort(0));
        sortModes.push_back(mode);
    }

    int kind = request.Filter.empty() ? 0 : fieldHasSplitSelector(request.Filter);
    for (const std::string& c : request.Columns) {
        if (kind > 0) break;
        kind = fieldHasSplitSelector(c);
    }
    for (const std::string& s : request.Sort) {
        if (kind > 0) break;
        kind = fieldHasSplitSelector(s);
    }
    env->Selector = request.Selector.empty() && (kind == 1 || kind == 2) ? std::string(kLastSplit) : request.Selector;
    env->AutoRankID = getAutoRankID(request, env->Selector, kind > 0, env);

    lib::log::errors::Error refused;
    std::vector<RListPtr> values;
    sync_.ReadJobConsistent([&] {
        const FieldPtr filter = request.Filter.empty() ? nullptr : registry.GetField(request.Filter, nullptr);
        const fields::Query q = fields::GetQuery(registry, filter, sortFields, sortModes, multiplier, request.LimitFrom,
                                                 request.LimitTo, env);
        refused = internal::listSizeGuard(request.Columns, q.ResultSize());
        if (refused) return;
        std::span<const std::int64_t> copyNumbers;
        const auto& ns = q.MultiplierFieldArray();
        if (multiplier && ns && !ns->empty()) {
            const bool constant =
                dynamic_cast<const fields::valuefields::Field*>(multiplier->Self(nullptr).get()) != nullptr;
            copyNumbers = constant && wholeBlocks(*ns) ? std::span<const std::int64_t>(&ns->back(), 1)
                                                       : std::span<const std::int64_t>(*ns);
        }
        values = fields::MultiEvalArray(registry, q.ResultArray(), request.Columns, copyNumbers, env);
    });
    if (refused) return std::unexpected(refused);

    Output out = formatOutput(std::move(values), request.Format, request.Columns,
                              static_cast<int>(request.Groups.size()), request.DateFormat);
    memdb::gen::DepthDec(env);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    lib::log::Info().Msg(lib::gofmt::Sprintf("List in %d ms", static_cast<std::int64_t>(ms.count())),
                         engine_.LogAugmentor, memdb::gen::EnvLog{env});
    return out;
}

}  // namespace qelserver::events::command::data
