#include "qelserver/pkg/events/engine/entryfees/entryfees.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::entryfees {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using eventmodel::Date;
using eventmodel::DateTime;
using eventmodel::Voucher;
using eventmodel::VoucherType;
using memdb::gen::ChainKind;

namespace {

constexpr std::int64_t kProcessingFee = eventmodel::EntryFee::kContestTotal;
constexpr int kMoneyPlaces = 2;

Decimal round2(Decimal d) noexcept { return d.Round(kMoneyPlaces); }

// Leaves the context chain on every way out of a guarded calculation.
struct GuardScope {
    GetValueEnv* env;
    std::int64_t id;
    bool entered;
    GuardScope(GetValueEnv* e, std::int64_t i) : env(e), id(i), entered(e->ContextChainAdd(ChainKind::kGuard, i)) {}
    ~GuardScope() {
        if (entered) env->ContextChainRemove(ChainKind::kGuard, id);
    }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};

Fees zeroFees(std::size_t n) {
    const auto len = static_cast<std::int64_t>(n);
    return {lists::NewDecimalList(len), lists::NewDecimalList(len), lists::NewDecimalList(len),
            lists::NewDecimalList(len)};
}

EntryFeeItem taxLine(Decimal rate, Decimal amount, std::int64_t contest) {
    return {.ID = 0,
            .Name = "#TAX#" + rate.ToString(),
            .Fee = amount,
            .Field = {},
            .Tax = {},
            .Multiplication = {},
            .ContestID = contest};
}

// Returns the rule's amount with its positive tax added, appending its fee and tax lines when asked.
Decimal charged(const calculator::EntryFee& c, Decimal amount, Decimal quantity, std::vector<EntryFeeItem>* lines) {
    if (lines) {
        lines->push_back({.ID = c.ID(),
                          .Name = c.Name(),
                          .Fee = amount,
                          .Field = c.Field(),
                          .Tax = c.Tax(),
                          .Multiplication = quantity,
                          .ContestID = c.Contest()});
    }
    if (c.Tax() <= Decimal{}) return amount;
    const Decimal tax = amount.Mult(c.Tax());
    if (lines) lines->push_back(taxLine(c.Tax(), tax, c.Contest()));
    return amount + tax;
}

}  // namespace

bool CategoryMatch(std::string_view voucherCategory, std::string_view ruleCategory) {
    if (voucherCategory.empty()) return true;
    if (eventmodel::collate::EqualFold(voucherCategory, ruleCategory)) return true;
    if (ruleCategory.empty()) return false;
    std::size_t start = 0;
    while (start <= voucherCategory.size()) {
        const std::size_t comma = voucherCategory.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? voucherCategory.size() : comma;
        if (eventmodel::collate::EqualFold(voucherCategory.substr(start, end - start), ruleCategory)) return true;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return false;
}

// What the calculation knows of one participant.
struct EntryFees::Person {
    PartID pid;
    std::int64_t contest;
    Date dateOfBirth;
    DateTime created;
    std::int64_t registrationDay;  // of created
    const Voucher* voucher;        // null: none
};

struct EntryFees::VoucherValues {
    Decimal amount{};
    Decimal tax{};
    Decimal rate{};
};

// The participant fields of a list, read once.
struct EntryFees::Columns {
    lists::IntListPtr contests;
    lists::DateListPtr datesOfBirth;
    lists::DateTimeListPtr created;
    std::vector<Ref<Voucher>> vouchers;  // empty unless asked for; else one per handle

    Person person(const PartIDList& pids, std::size_t i) const {
        const DateTime& at = created->Values()[i];
        return {pids[i], contests->Values()[i],           datesOfBirth->Values()[i],
                at,      calculator::RegistrationDay(at), i < vouchers.size() ? vouchers[i].get() : nullptr};
    }
};

EntryFees::EntryFees(fields::Fields& registry, Store& store, Dependencies& graph, vouchers::Vouchers& vouchers,
                     const modjobids::ModJobIDs& modJobIDs, fields::DeadlockMap& deadlockMap)
    : TableAccess(store),
      fields_(registry),
      dependencies_(graph),
      vouchers_(vouchers),
      modJobIDs_(modJobIDs),
      calculators_(std::make_shared<const Calculators>()),
      entityID_(graph.RegisterEntity("EntryFees", "", *this)),
      calcMuxEntryFee_(deadlockMap),
      calcMuxBasicFee_(deadlockMap) {
    auto& l = dependencies_.Listeners();
    l.AddContestIDChangedListener(this);
    l.AddContestDeletedListener(this);
    l.AddParticipantAddedListener(this);
    l.AddParticipantUpdatedListener(this);
    l.AddParticipantDeletedListener(this);
}

EntryFees::~EntryFees() {
    auto& l = dependencies_.Listeners();
    l.RemoveContestIDChangedListener(this);
    l.RemoveContestDeletedListener(this);
    l.RemoveParticipantAddedListener(this);
    l.RemoveParticipantUpdatedListener(this);
    l.RemoveParticipantDeletedListener(this);
    dependencies_.UnregisterEntity(entityID_);
}

// ---- calculators ----

void EntryFees::ensureLoaded() {
    std::call_once(isLoaded_, [this] {
        fieldContest_ = fields_.GetField("Contest", nullptr);
        fieldCreated_ = fields_.GetField("Created", nullptr);
        fieldDateOfBirth_ = fields_.GetField("DateOfBirth", nullptr);
        fieldVoucher_ = fields_.GetField("Voucher", nullptr);
        (void)reconcile();
    });
}

bool EntryFees::reconcile() {
    std::lock_guard rebuilding(reconcileMux_);
    auto rules = store_.Get();
    if (!rules) {
        fields::FamilyReadWarning(fields_.LogAugmentor(), rules.error(), "error loading entry fees");
        return false;
    }
    const Snapshot old = snapshot();
    std::unordered_map<const eventmodel::EntryFee*, const calculator::EntryFee*> kept;
    kept.reserve(old->size());
    for (const auto& c : *old) kept.emplace(c.Data().get(), &c);

    auto next = std::make_shared<Calculators>();
    next->reserve(rules->size());
    bool ruleFieldsChanged = false;
    std::unordered_set<const eventmodel::EntryFee*> reused;
    for (const auto& rule : *rules) {
        if (auto at = kept.find(rule.get()); at != kept.end()) {
            next->push_back(*at->second);
            reused.insert(rule.get());
            continue;
        }
        next->push_back(calculator::NewEntryFeeFromModel(rule, fields_));
        ruleFieldsChanged = ruleFieldsChanged || next->back().HasRuleFields();
    }
    for (const auto& c : *old) {
        if (!reused.contains(c.Data().get()) && c.HasRuleFields()) ruleFieldsChanged = true;
    }
    {
        std::unique_lock lock(calculatorsMux_);
        calculators_ = std::move(next);
    }
    return ruleFieldsChanged;
}

EntryFees::Snapshot EntryFees::snapshot() const {
    std::shared_lock lock(calculatorsMux_);
    return calculators_;
}

// ---- reading the participants ----

EntryFees::Columns EntryFees::readColumns(const PartIDList& pids, GetValueEnv* env, bool withVouchers) {
    const auto n = static_cast<std::int64_t>(pids.size());
    Columns c;
    c.contests = fieldContest_ ? fieldContest_->GetValueMulti(pids, env)->ToInt() : lists::NewIntList(n);
    c.datesOfBirth = fieldDateOfBirth_ ? fieldDateOfBirth_->GetValueMulti(pids, env)->ToDate() : lists::NewDateList(n);
    c.created = fieldCreated_ ? fieldCreated_->GetValueMulti(pids, env)->ToDateTime() : lists::NewDateTimeList(n);
    if (withVouchers && fieldVoucher_) {
        const auto codes = fieldVoucher_->GetValueMulti(pids, env)->ToString();
        auto found = vouchers_.GetByCodeAndContest(codes->Values(), c.contests->Values());
        if (found) {
            c.vouchers = std::move(*found);
        } else {
            fields::FamilyReadWarning(fields_.LogAugmentor(), found.error(), "could not get vouchers");
        }
    }
    return c;
}

// ---- one participant ----

EntryFees::VoucherValues EntryFees::voucherValues(const Calculators& calcs, const Person& p, Decimal base,
                                                  GetValueEnv* env) const {
    const Voucher& v = *p.voucher;
    VoucherValues out{.amount = {}, .tax = {}, .rate = v.Tax};
    switch (v.Type) {
        case VoucherType::kAmount:
            out.amount = std::min(base, v.Amount);
            break;
        case VoucherType::kPercent: {
            const Decimal percent = Decimal::FromRaw(base.Mult(v.Amount).Raw() / 100);
            out.amount = round2(std::min(base, percent));
            break;
        }
        case VoucherType::kEarliestFees:
        case VoucherType::kLatestEarlierFees: {
            // The price the participant would have paid on a substitute registration day: the earliest
            // registration start, or the latest registration end before the actual day.
            const bool earliest = v.Type == VoucherType::kEarliestFees;
            const std::int64_t regDay = p.registrationDay;
            std::optional<Date> bound;
            for (const auto& c : calcs) {
                if (c.Contest() != 0 && c.Contest() != p.contest) continue;
                if (!c.InBirthWindow(p.dateOfBirth)) continue;
                const Date& b = earliest ? c.RegStart() : c.RegEnd();
                if (b.DaysSinceEpoch() >= regDay) continue;
                if (!bound || (earliest ? b.DaysSinceEpoch() < bound->DaysSinceEpoch()
                                        : b.DaysSinceEpoch() > bound->DaysSinceEpoch())) {
                    bound = b;
                }
            }
            const Date day = bound ? *bound : Date(static_cast<eventmodel::date::PeriodOfDays>(regDay));
            const DateTime substitute = day.IsZero() ? DateTime{} : DateTime(day.UTC(), false);
            Decimal sum{};
            for (const auto& c : calcs) {
                if (!c.Applies(p.pid, false, p.contest, p.dateOfBirth, substitute, env)) continue;
                Decimal amount = c.FeeWithMultiplication(p.pid, env).first;
                if (c.IsMultiplicator()) amount = round2(sum.Mult(amount));
                if (amount != Decimal{} && CategoryMatch(v.Category, c.Category())) sum += amount;
            }
            out.amount = std::max(base - sum, Decimal{});
            break;
        }
        default:
            break;
    }
    if (v.Tax > Decimal{}) out.tax = out.amount.Mult(v.Tax);
    return out;
}

std::pair<Decimal, EntryFees::VoucherValues> EntryFees::feeOf(const Calculators& calcs, const Person& p, bool basic,
                                                              GetValueEnv* env,
                                                              std::vector<EntryFeeItem>* lines) const {
    Decimal d{};
    Decimal base{};
    for (const auto& c : calcs) {
        if (c.Contest() == kProcessingFee) continue;
        if (!c.AppliesOnDay(p.pid, basic, p.contest, p.dateOfBirth, p.registrationDay, env)) continue;
        auto [amount, quantity] = c.FeeWithMultiplication(p.pid, env);
        // A zero amount adds nothing (a multiplying rule's round(d x 0) included) and shows no line.
        if (amount == Decimal{}) continue;
        if (c.IsMultiplicator()) amount = round2(d.Mult(amount));
        if (amount != Decimal{} && p.voucher && CategoryMatch(p.voucher->Category, c.Category())) base += amount;
        d += charged(c, amount, quantity, lines);
    }
    VoucherValues v;
    if (p.voucher) {
        v = voucherValues(calcs, p, base, env);
        if (lines) {
            lines->push_back({.ID = 0,
                              .Name = "#VOUCHER#" + p.voucher->Code,
                              .Fee = -v.amount,
                              .Field = {},
                              .Tax = p.voucher->Tax,
                              .Multiplication = {},
                              .ContestID = 0});
            if (v.tax != Decimal{}) lines->push_back(taxLine(p.voucher->Tax, -v.tax, 0));
        }
        d -= v.amount + v.tax;
    }
    Decimal total = std::max(d, Decimal{});
    if (d > Decimal{}) {
        // Processing fees each see the total after the voucher, never one another.
        Decimal extra{};
        for (const auto& c : calcs) {
            if (c.Contest() != kProcessingFee) continue;
            if (!c.AppliesOnDay(p.pid, basic, kProcessingFee, p.dateOfBirth, p.registrationDay, env)) continue;
            auto [amount, quantity] = c.FeeWithMultiplication(p.pid, env);
            if (amount == Decimal{}) continue;
            if (c.IsMultiplicator()) amount = round2(d.Mult(amount));
            extra += charged(c, amount, quantity, lines);
        }
        total += extra;
    }
    return {total, v};
}

// ---- calculations ----

Fees EntryFees::CalculateFees(const PartIDList& pids, bool basic, GetValueEnv* env) {
    Fees out = zeroFees(pids.size());
    fields::CalcEnv given(env);
    GetValueEnv* const e = &given.Ensure();
    ensureLoaded();
    GuardScope guard(e, basic ? calcMuxBasicFee_.ID() : calcMuxEntryFee_.ID());
    if (!guard.entered || pids.empty()) return out;

    const Columns cols = readColumns(pids, e, true);
    const Snapshot calcs = snapshot();
    auto& total = out.Total->Values();
    auto& amount = out.VoucherAmount->Values();
    auto& tax = out.VoucherTax->Values();
    auto& rate = out.VoucherRate->Values();
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const auto [t, v] = feeOf(*calcs, cols.person(pids, i), basic, e, nullptr);
        total[i] = t;
        amount[i] = v.amount;
        tax[i] = v.tax;
        rate[i] = v.rate;
    }
    return out;
}

Result<std::vector<EntryFeeItem>> EntryFees::EntryFeeDetailed(PartID pid, GetValueEnv* env) {
    auto lines = EntryFeeDetailedMulti(PartIDList{pid}, env);
    if (!lines) return std::unexpected(std::move(lines).error());
    return std::move(lines->front());
}

Result<std::vector<std::vector<EntryFeeItem>>> EntryFees::EntryFeeDetailedMulti(const PartIDList& pids,
                                                                                GetValueEnv* env) {
    std::vector<std::vector<EntryFeeItem>> out(pids.size());
    auto visited = VisitEntryFeeDetailed(pids, env, [&out](std::size_t i, std::span<const EntryFeeItem> lines) {
        out[i].assign(lines.begin(), lines.end());
        return Result<void>{};
    });
    if (!visited) return std::unexpected(std::move(visited).error());
    return out;
}

Result<void> EntryFees::VisitEntryFeeDetailed(const PartIDList& pids, GetValueEnv* env, const DetailedVisitor& each) {
    fields::CalcEnv given(env);
    GetValueEnv* const e = &given.Ensure();
    ensureLoaded();
    GuardScope guard(e, calcMuxEntryFee_.ID());
    if (!guard.entered) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (auto r = each(i, {}); !r) return r;
        }
        return {};
    }
    if (pids.empty()) return {};

    const Columns cols = readColumns(pids, e, false);
    const auto codes = fieldVoucher_ ? fieldVoucher_->GetValueMulti(pids, e)->ToString() : lists::StringListPtr{};
    const Snapshot calcs = snapshot();
    // Without rule fields the lines depend on the contest, the date of birth, the registration day and
    // the voucher alone: a participant who shares them with the one before gets the same lines.
    const bool byPersonAlone =
        std::none_of(calcs->begin(), calcs->end(), [](const calculator::EntryFee& c) { return c.HasRuleFields(); });
    std::vector<EntryFeeItem> lines;  // one participant's, reused
    std::optional<Person> linesOf;    // whom lines were made for
    Ref<Voucher> linesVoucher;        // holds linesOf's voucher, so no other can take its address
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const std::string_view code = codes ? std::string_view(codes->Values()[i]) : std::string_view();
        auto voucher = vouchers_.GetVoucher(code, cols.contests->Values()[i]);
        if (!voucher) return std::unexpected(std::move(voucher).error());
        Person p = cols.person(pids, i);
        p.voucher = voucher->get();
        const bool same = byPersonAlone && linesOf && linesOf->contest == p.contest &&
                          linesOf->dateOfBirth == p.dateOfBirth && linesOf->registrationDay == p.registrationDay &&
                          linesOf->voucher == p.voucher;
        if (!same) {
            lines.clear();
            (void)feeOf(*calcs, p, false, e, &lines);
            linesOf = p;
            linesVoucher = *voucher;
        }
        if (auto r = each(i, lines); !r) return r;
    }
    return {};
}

BoolListPtr EntryFees::HasEntryFee(const PartIDList& pids, std::span<const std::int64_t> ruleIDs, GetValueEnv* env) {
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    if (pids.empty()) return out;
    fields::CalcEnv given(env);
    GetValueEnv* const e = &given.Ensure();
    ensureLoaded();
    const Columns cols = readColumns(pids, e, false);
    const Snapshot calcs = snapshot();
    auto& values = out->Values();
    for (std::size_t i = 0; i < pids.size() && i < ruleIDs.size(); ++i) {
        const auto rule =
            std::find_if(calcs->begin(), calcs->end(), [&](const auto& c) { return c.ID() == ruleIDs[i]; });
        if (rule == calcs->end()) continue;
        const Person p = cols.person(pids, i);
        values[i] = rule->AppliesOnDay(p.pid, false, p.contest, p.dateOfBirth, p.registrationDay, e);
    }
    return out;
}

EntryFeeMatrix EntryFees::GetEntryFeeMatrix(const PartIDList& pids, GetValueEnv* env) {
    fields::CalcEnv given(env);
    GetValueEnv* const e = &given.Ensure();
    ensureLoaded();
    EntryFeeMatrix m(1);
    if (pids.empty()) return m;
    const Columns cols = readColumns(pids, e, false);
    std::vector<Person> people;
    people.reserve(pids.size());
    for (std::size_t i = 0; i < pids.size(); ++i) people.push_back(cols.person(pids, i));
    const Snapshot calcs = snapshot();
    std::vector<Decimal> running(pids.size());

    // Line of (rule, unit price), made on first need.
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> ruleLines;
    auto add = [&](std::size_t line, Decimal qty, Decimal amount) {
        m[line].Qty += qty;
        m[line].TotalPrice += amount;
        m[0].Qty += qty;
        m[0].TotalPrice += amount;
    };
    auto ruleLine = [&](const calculator::EntryFee& c, Decimal unit) {
        auto [at, isNew] = ruleLines.try_emplace({c.ID(), unit.Raw()}, m.size());
        if (isNew)
            m.push_back(
                {.Qty = {}, .Name = c.Name(), .UnitPrice = unit, .TotalPrice = {}, .Tax = c.Tax(), .EFID = c.ID()});
        return at->second;
    };
    // One rule for every participant; returns nothing, adds the lines and, when asked, the running sums.
    auto applyRule = [&](const calculator::EntryFee& c, bool processing) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (processing && running[i] <= Decimal{}) continue;
            const Person& p = people[i];
            if (!c.AppliesOnDay(p.pid, false, processing ? kProcessingFee : p.contest, p.dateOfBirth, p.registrationDay,
                                e)) {
                continue;
            }
            const Decimal q = c.GetMultiplicationValue(p.pid, e);
            if (q == Decimal{}) continue;
            const Decimal unit = c.IsMultiplicator() ? round2(c.Fee().Mult(running[i])) : c.Fee();
            if (unit == Decimal{}) continue;
            const Decimal amount = unit.Mult(q);
            add(ruleLine(c, unit), q, amount);
            if (!processing)
                running[i] += c.Tax() > Decimal{} ? amount.Mult(eventmodel::decimal::FromInt(1) + c.Tax()) : amount;
        }
    };
    for (const auto& c : *calcs) {
        if (c.Contest() != kProcessingFee) applyRule(c, false);
    }

    const Fees fees = CalculateFees(pids, false, e);
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> voucherLines;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Decimal c = fees.VoucherAmount->Values()[i];
        if (c == Decimal{}) continue;
        const Decimal rate = fees.VoucherRate->Values()[i];
        auto [at, isNew] = voucherLines.try_emplace({(-c).Raw(), rate.Raw()}, m.size());
        if (isNew)
            m.push_back({.Qty = {}, .Name = "Voucher", .UnitPrice = -c, .TotalPrice = {}, .Tax = rate, .EFID = 0});
        running[i] -= c + fees.VoucherTax->Values()[i];
        add(at->second, eventmodel::decimal::FromInt(1), -c);
    }

    for (const auto& c : *calcs) {
        if (c.Contest() == kProcessingFee) applyRule(c, true);
    }
    return m;
}

EntryFees::CacheKey EntryFees::cacheKey() const noexcept {
    return {modJobIDs_.GetMIDGeneral(), dataVersion_.load(std::memory_order_acquire), vouchers_.Version()};
}

Variant EntryFees::EntryFeeMatrixValue(std::string_view filter, std::int64_t row, Decimal column, GetValueEnv* env) {
    const CacheKey key = cacheKey();
    std::shared_ptr<const EntryFeeMatrix> matrix;
    {
        std::lock_guard lock(entryFeeMatrixCache_.mux);
        auto& cache = entryFeeMatrixCache_;
        if (cache.key != key) {
            cache.values.clear();
            cache.key = key;
        }
        if (auto at = cache.values.find(std::string(filter)); at != cache.values.end()) matrix = at->second;
    }
    if (!matrix) {
        fields::CalcEnv given(env);
        GetValueEnv* const e = &given.Ensure();
        PartIDList chosen = fields_.PartIDs().AllPIDs();
        if (fields::FieldPtr f = fields_.GetField(filter, nullptr)) chosen = f->Filter(chosen, e);
        matrix = std::make_shared<const EntryFeeMatrix>(GetEntryFeeMatrix(chosen, e));
        std::lock_guard lock(entryFeeMatrixCache_.mux);
        auto& cache = entryFeeMatrixCache_;
        // A matrix built while something changed describes an older state: used once, not kept.
        if (cacheKey() == key) {
            if (cache.key != key) {
                cache.values.clear();
                cache.key = key;
            }
            if (cache.values.size() >= kMatrixCacheLimit) cache.values.erase(cache.values.begin());
            cache.values.insert_or_assign(std::string(filter), matrix);
        }
    }

    const EntryFeeMatrix& m = *matrix;
    if (row == -1) {
        Decimal sum{};
        for (const auto& line : m) {
            if (column != Decimal{} && line.Tax != column && line.Tax != -column) continue;
            if (line.Tax < Decimal{}) {
                // The tax contained in a gross amount.
                sum += round2(line.TotalPrice.Mult(-line.Tax).DivDecimal(eventmodel::decimal::FromInt(1) - line.Tax));
            } else {
                sum += line.TotalPrice.Mult(line.Tax);
            }
        }
        return variant::RDecimal(round2(sum));
    }
    if (row < 0 || row >= static_cast<std::int64_t>(m.size())) return {};
    const auto& line = m[static_cast<std::size_t>(row)];
    switch (column.ToInt()) {
        case 1:
            return variant::RDecimal(line.Qty);
        case 2:
            return variant::RString(line.Name);
        case 3:
            return variant::RDecimal(line.UnitPrice);
        case 4:
            return variant::RDecimal(line.TotalPrice);
        case 5:
            return variant::RDecimal(line.Tax);
        case 6:
            return variant::RInt(line.EFID);
        default:
            return {};
    }
}

// ---- changes ----

Result<std::vector<std::int64_t>> EntryFees::InsertChange(const std::vector<eventmodel::EntryFee>& records) {
    ensureLoaded();
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    std::optional<lib::log::errors::Error> failure;
    for (const auto& record : records) {
        auto id = store_.InsertChange(record);
        if (!id) {
            failure = std::move(id).error();
            break;
        }
        ids.push_back(*id);
    }
    // What was saved stays saved: the calculators and the readers follow it, also on a failure.
    const bool ruleFieldsChanged = reconcile();
    if (!failure || !ids.empty()) {
        dataChanged();
        dependencies_.EntityDataChanged(entityID_, 0);
        if (ruleFieldsChanged) dependencies_.UpdateEntityDependenciesUsingMe(entityID_);
    }
    if (failure) return std::unexpected(std::move(*failure));
    return ids;
}

Result<void> EntryFees::Delete(std::int64_t id) {
    ensureLoaded();
    auto rule = store_.GetByID(id);
    if (!rule) return std::unexpected(std::move(rule).error());
    const bool hadRuleFields = !(*rule)->Field.empty() || !(*rule)->Multiplication.empty();
    if (auto r = store_.Delete(id); !r) return r;
    (void)reconcile();
    dataChanged();
    dependencies_.EntityDataChanged(entityID_, 0);
    if (hadRuleFields) dependencies_.UpdateEntityDependenciesUsingMe(entityID_);
    return {};
}

Result<void> EntryFees::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    ensureLoaded();
    auto r = store_.OnContestIDChanged(oldID, newID);
    (void)reconcile();
    dataChanged();
    return r;
}

Result<void> EntryFees::OnContestDeleted(std::int64_t contestID) {
    ensureLoaded();
    auto r = store_.OnContestDeleted(contestID);
    (void)reconcile();
    dataChanged();
    return r;
}

Result<void> EntryFees::OnParticipantAdded(PartID) {
    dataChanged();
    return {};
}

Result<void> EntryFees::OnParticipantUpdated(PartID) {
    dataChanged();
    return {};
}

Result<void> EntryFees::OnParticipantDeleted(const PartIDList&) {
    dataChanged();
    return {};
}

// ---- graph ----

void EntryFees::AddDependency(Dependency& dep) {
    // Also ends the recursion of a rule field that reads a fee.
    if (dep.HasEntityID(entityID_)) return;
    ensureLoaded();
    dep.AddEntity(entityID_);
    dep.AddEntity(vouchers_.EntityID());
    for (const auto& c : *snapshot()) {
        if (c.FieldFilter()) c.FieldFilter()->AddDependency(dep);
        if (c.FieldMultiplication()) c.FieldMultiplication()->AddDependency(dep);
    }
    for (const auto& f : {fieldContest_, fieldCreated_, fieldDateOfBirth_, fieldVoucher_}) {
        if (f) f->AddDependency(dep);
    }
}

}  // namespace qelserver::events::engine::entryfees
