#include "qelserver/pkg/events/engine/fields/onlinepaymentfields/onlinepaymentfields.h"

#include <charconv>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"

namespace qelserver::events::engine::fields::onlinepaymentfields {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using eventmodel::decimal::Decimal;
using eventmodel::record::Timestamp;
using F = fieldFormat;
using S = enum subField;

namespace {

constexpr std::string_view kPaymentPrefix = ".PAYMENT";

struct Named {
    S code;
    std::int64_t item;
    F format;
    std::string_view canonical;
    Field::Routine routine;
};

const Named* fixedName(std::string_view upperRest) {
    using H = OnlinePaymentFields;
    static const std::pair<std::string_view, Named> kFixed[] = {
        {"ID", {S::kPaymentID, 1, F::kNone, "OP.Payment1.ID", &Field::callPayment<&H::GetValueMultiPaymentID>}},
        {".DATE", {S::kDate, 0, F::kNone, "OP.Date", &Field::call<&H::GetValueMultiDate>}},
        {"BALANCEDATE", {S::kDate, 0, F::kNone, "OP.Date", &Field::call<&H::GetValueMultiDate>}},
        {"TOPAY",
         {S::kProcessed, 0, F::kDecimal, "OP.Processed.Decimal", &Field::call<&H::GetValueMultiProcessedDecimal>}},
        {"ENTRYFEE",
         {S::kProcessed, 0, F::kDecimal, "OP.Processed.Decimal", &Field::call<&H::GetValueMultiProcessedDecimal>}},
        {"METHOD",
         {S::kPaymentMethod, -1, F::kNone, "OP.Payment-1.Method", &Field::callPayment<&H::GetValueMultiPaymentMethod>}},
        {"CURRENCY",
         {S::kPaymentCurrency, -1, F::kNone, "OP.Payment-1.Currency",
          &Field::callPayment<&H::GetValueMultiPaymentCurrency>}},
        {"REFERENCE",
         {S::kPaymentReference, -1, F::kNone, "OP.Payment-1.Reference",
          &Field::callPayment<&H::GetValueMultiPaymentReference>}},
        {"BALANCE", {S::kBalance, 0, F::kDecimal, "OP.Balance.Decimal", &Field::call<&H::GetValueMultiBalanceDecimal>}},
        {"PAYMENTFEE",
         {S::kLegacyPaymentFee, 0, F::kDecimal, "OPPaymentFee", &Field::call<&H::GetValueMultiLegacyPaymentFee>}},
        {".BALANCE", {S::kBalance, 0, F::kText, "OP.Balance", &Field::call<&H::GetValueMultiBalanceText>}},
        {".BALANCE.TEXT", {S::kBalance, 0, F::kText, "OP.Balance", &Field::call<&H::GetValueMultiBalanceText>}},
        {".BALANCE.DECIMAL",
         {S::kBalance, 0, F::kDecimal, "OP.Balance.Decimal", &Field::call<&H::GetValueMultiBalanceDecimal>}},
        {".PROCESSED", {S::kProcessed, 0, F::kText, "OP.Processed", &Field::call<&H::GetValueMultiProcessedText>}},
        {".PROCESSED.TEXT", {S::kProcessed, 0, F::kText, "OP.Processed", &Field::call<&H::GetValueMultiProcessedText>}},
        {".PROCESSED.DECIMAL",
         {S::kProcessed, 0, F::kDecimal, "OP.Processed.Decimal", &Field::call<&H::GetValueMultiProcessedDecimal>}},
        {".RECEIVED", {S::kReceived, 0, F::kText, "OP.Received", &Field::call<&H::GetValueMultiReceivedText>}},
        {".RECEIVED.TEXT", {S::kReceived, 0, F::kText, "OP.Received", &Field::call<&H::GetValueMultiReceivedText>}},
        {".RECEIVED.DECIMAL",
         {S::kReceived, 0, F::kDecimal, "OP.Received.Decimal", &Field::call<&H::GetValueMultiReceivedDecimal>}},
        {".ENTRYFEES", {S::kEntryFees, 0, F::kText, "OP.EntryFees", &Field::call<&H::GetValueMultiEntryFeesText>}},
        {".ENTRYFEES.TEXT", {S::kEntryFees, 0, F::kText, "OP.EntryFees", &Field::call<&H::GetValueMultiEntryFeesText>}},
        {".ENTRYFEES.DECIMAL",
         {S::kEntryFees, 0, F::kDecimal, "OP.EntryFees.Decimal", &Field::call<&H::GetValueMultiEntryFeesDecimal>}},
        {".PAYMENTS", {S::kPayments, 0, F::kNone, "OP.Payments", &Field::call<&H::GetValueMultiPayments>}},
    };
    for (const auto& [name, named] : kFixed) {
        if (name == upperRest) return &named;
    }
    return nullptr;
}

struct PaymentName {
    std::string_view name;
    S code;
    F format;
    std::string_view canonical;
    Field::Routine routine;
};

const PaymentName* paymentName(std::string_view upper) {
    using H = OnlinePaymentFields;
    static const PaymentName kNames[] = {
        {"ID", S::kPaymentID, F::kNone, ".ID", &Field::callPayment<&H::GetValueMultiPaymentID>},
        {"METHOD", S::kPaymentMethod, F::kNone, ".Method", &Field::callPayment<&H::GetValueMultiPaymentMethod>},
        {"CREATED", S::kPaymentCreated, F::kNone, ".Created", &Field::callPayment<&H::GetValueMultiPaymentCreated>},
        {"REFERENCE", S::kPaymentReference, F::kNone, ".Reference",
         &Field::callPayment<&H::GetValueMultiPaymentReference>},
        {"CURRENCY", S::kPaymentCurrency, F::kNone, ".Currency", &Field::callPayment<&H::GetValueMultiPaymentCurrency>},
        {"COMMENT", S::kPaymentComment, F::kNone, ".Comment", &Field::callPayment<&H::GetValueMultiPaymentComment>},
        {"CANCELED", S::kPaymentCanceled, F::kNone, ".Canceled", &Field::callPayment<&H::GetValueMultiPaymentCanceled>},
        {"AMOUNT", S::kPaymentAmount, F::kText, ".Amount", &Field::callPayment<&H::GetValueMultiPaymentAmountText>},
        {"AMOUNT.TEXT", S::kPaymentAmount, F::kText, ".Amount",
         &Field::callPayment<&H::GetValueMultiPaymentAmountText>},
        {"AMOUNT.DECIMAL", S::kPaymentAmount, F::kDecimal, ".Amount.Decimal",
         &Field::callPayment<&H::GetValueMultiPaymentAmountDecimal>},
        {"FEES", S::kPaymentFees, F::kText, ".Fees", &Field::callPayment<&H::GetValueMultiPaymentFeesText>},
        {"FEES.TEXT", S::kPaymentFees, F::kText, ".Fees", &Field::callPayment<&H::GetValueMultiPaymentFeesText>},
        {"FEES.DECIMAL", S::kPaymentFees, F::kDecimal, ".Fees.Decimal",
         &Field::callPayment<&H::GetValueMultiPaymentFeesDecimal>},
        {"RECEIVED", S::kPaymentReceived, F::kText, ".Received",
         &Field::callPayment<&H::GetValueMultiPaymentReceivedText>},
        {"RECEIVED.TEXT", S::kPaymentReceived, F::kText, ".Received",
         &Field::callPayment<&H::GetValueMultiPaymentReceivedText>},
        {"RECEIVED.DECIMAL", S::kPaymentReceived, F::kDecimal, ".Received.Decimal",
         &Field::callPayment<&H::GetValueMultiPaymentReceivedDecimal>},
        {"BALANCE", S::kPaymentBalance, F::kText, ".Balance", &Field::callPayment<&H::GetValueMultiPaymentBalanceText>},
        {"BALANCE.TEXT", S::kPaymentBalance, F::kText, ".Balance",
         &Field::callPayment<&H::GetValueMultiPaymentBalanceText>},
        {"BALANCE.DECIMAL", S::kPaymentBalance, F::kDecimal, ".Balance.Decimal",
         &Field::callPayment<&H::GetValueMultiPaymentBalanceDecimal>},
    };
    for (const auto& p : kNames) {
        if (p.name == upper) return &p;
    }
    return nullptr;
}

// Returns the signed decimal number of the whole text; nullopt when it is none or beyond 64 bits.
std::optional<std::int64_t> paymentNumber(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool equalFold(std::string_view a, std::string_view b) { return a.size() == b.size() && HasPrefixFold(a, b); }

// Finds a null where a decimal member is expected, which the record reader would leave at 0 but which
// is no number: such a document is no data.
class NullDecimal final : public nlohmann::json_sax<nlohmann::json> {
public:
    static bool In(std::string_view text) {
        NullDecimal finder;
        nlohmann::json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, false);
        return finder.found_;
    }
    bool null() override {
        const bool top = levels_.size() == 1 && levels_[0].object;
        const bool payment = levels_.size() == 3 && levels_[0].object && equalFold(levels_[0].key, "PAYMENTS") &&
                             !levels_[1].object && levels_[2].object;
        const std::string_view key = levels_.empty() ? std::string_view() : std::string_view(levels_.back().key);
        if ((top && (equalFold(key, "ENTRYFEES") || equalFold(key, "PROCESSED") || equalFold(key, "RECEIVED"))) ||
            (payment && (equalFold(key, "AMOUNT") || equalFold(key, "FEES") || equalFold(key, "RECEIVED")))) {
            found_ = true;
        }
        return !found_;
    }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return push(true); }
    bool key(string_t& k) override {
        if (!levels_.empty()) levels_.back().key = k;
        return true;
    }
    bool end_object() override { return pop(); }
    bool start_array(std::size_t) override { return push(false); }
    bool end_array() override { return pop(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        bool object;
        std::string key;
    };
    bool push(bool object) {
        levels_.push_back({object, {}});
        return true;
    }
    bool pop() {
        if (!levels_.empty()) levels_.pop_back();
        return true;
    }
    std::vector<Level> levels_;
    bool found_ = false;
};

}  // namespace

// ---- Field ----

Field::Field(enum subField code, std::int64_t item, fieldFormat f, std::string canonicalName, Routine routine,
             const OnlinePaymentFields& family)
    : FamilyField(routine, std::move(canonicalName)), subField(code), itemIndex(item), format(f), family_(&family) {}

void Field::AddDependency(Dependency& dep) const {
    if (family_->FieldOPJSON()) family_->FieldOPJSON()->AddDependency(dep);
}

// ---- OnlinePaymentFields ----

OnlinePaymentFields::OnlinePaymentFields(settings::Settings& settings, FieldPtr fieldOPJSON, FieldPtr currency,
                                         FieldPtr deciSep)
    : settings_(settings),
      fieldOPJSON_(std::move(fieldOPJSON)),
      fieldEventCurrency_(std::move(currency)),
      fieldEventDeciSep_(std::move(deciSep)) {}

FieldPtr OnlinePaymentFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    return parseField(text);
}

FieldPtr OnlinePaymentFields::parseField(std::string_view text) const {
    if (!HasPrefixFold(text, "OP")) return nullptr;
    const std::string rest = eventmodel::collate::ToUpperSimple(text.substr(2));
    if (const Named* n = fixedName(rest)) {
        return std::make_shared<Field>(n->code, n->item, n->format, std::string(n->canonical), n->routine, *this);
    }
    if (rest.size() <= kPaymentPrefix.size() || !rest.starts_with(kPaymentPrefix)) return nullptr;
    // ".PAYMENT<n>.<sub-name>": the sub-name may hold a dot of its own.
    const std::string_view afterPrefix = std::string_view(rest).substr(kPaymentPrefix.size());
    const auto dot = afterPrefix.find('.');
    if (dot == std::string_view::npos) return nullptr;
    const auto number = paymentNumber(afterPrefix.substr(0, dot));
    if (!number || *number == 0) return nullptr;
    const PaymentName* p = paymentName(afterPrefix.substr(dot + 1));
    if (!p) return nullptr;
    return std::make_shared<Field>(p->code, *number, p->format,
                                   "OP.Payment" + std::to_string(*number) + std::string(p->canonical), p->routine,
                                   *this);
}

std::vector<std::optional<OPData>> OnlinePaymentFields::getOPData(const PartIDList& pids, GetValueEnv* env) const {
    std::vector<std::optional<OPData>> docs(pids.size());
    if (!fieldOPJSON_) return docs;
    auto texts = fieldOPJSON_->GetValueMulti(pids, env)->ToString();
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const std::string& text = texts->Values()[i];
        if (text.empty()) continue;
        if (text.find("null") != std::string::npos && NullDecimal::In(text)) continue;
        // Anything that does not decode is no data, without a word.
        if (auto doc = eventmodel::record::FromJSON<OPData>(text)) docs[i] = std::move(*doc);
    }
    return docs;
}

std::vector<const OPDataPayment*> OnlinePaymentFields::getPayment(const std::vector<std::optional<OPData>>& docs,
                                                                  std::int64_t n) {
    std::vector<const OPDataPayment*> out(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (!docs[i] || !docs[i]->Payments) continue;
        const auto& payments = *docs[i]->Payments;
        const auto count = static_cast<std::int64_t>(payments.size());
        // n is never negated: the smallest integer has no opposite.
        if (n > 0 && n <= count) out[i] = &payments[static_cast<std::size_t>(n - 1)];
        if (n < 0 && n >= -count) out[i] = &payments[static_cast<std::size_t>(count + n)];
    }
    return out;
}

template <class Get>
RListPtr OnlinePaymentFields::topDecimal(const PartIDList& pids, GetValueEnv* env, Get get) const {
    const auto docs = getOPData(pids, env);
    auto out = lists::NewDecimalList(static_cast<std::int64_t>(docs.size()));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i]) out->Values()[i] = get(*docs[i]);
    }
    return out;
}

template <class Get>
RListPtr OnlinePaymentFields::topText(const PartIDList& pids, GetValueEnv* env, Get get) const {
    const auto docs = getOPData(pids, env);
    const auto money = eventfields::ReadMoneyFormat(fieldEventCurrency_, fieldEventDeciSep_, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(docs.size()));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i]) out->Values()[i] = money.Text(get(*docs[i]));
    }
    return out;
}

template <class Get>
RListPtr OnlinePaymentFields::paymentValue(const PartIDList& pids, std::int64_t n, GetValueEnv* env, Get get) const {
    const auto docs = getOPData(pids, env);  // the payments point into the documents
    const auto payments = getPayment(docs, n);
    auto out = lists::NewVariantList(static_cast<std::int64_t>(payments.size()));
    for (std::size_t i = 0; i < payments.size(); ++i) {
        if (payments[i]) out->Values()[i] = get(*payments[i]);
    }
    return out;
}

template <class Get>
RListPtr OnlinePaymentFields::paymentText(const PartIDList& pids, std::int64_t n, GetValueEnv* env, Get get) const {
    const auto docs = getOPData(pids, env);  // the payments point into the documents
    const auto payments = getPayment(docs, n);
    auto money = eventfields::ReadMoneyFormat(nullptr, fieldEventDeciSep_, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(payments.size()));
    for (std::size_t i = 0; i < payments.size(); ++i) {
        if (!payments[i]) continue;
        money.currency = payments[i]->Currency;
        out->Values()[i] = money.Text(get(*payments[i]));
    }
    return out;
}

Variant OnlinePaymentFields::dateTimeOf(const Timestamp& t, eventmodel::zone::Location zone) const {
    if (t.seconds == Timestamp::kYearOneSeconds && t.nanos == 0)
        return variant::RDateTime(eventmodel::datetime::DateTime());
    return variant::RDateTime(
        eventmodel::datetime::DateTime(eventmodel::zone::Time::FromUnix(t.seconds, t.nanos, zone), true));
}

namespace {
Decimal balanceOf(const OPData& d) { return d.Received - d.Processed; }
Decimal processedOf(const OPData& d) { return d.Processed; }
Decimal receivedOf(const OPData& d) { return d.Received; }
Decimal entryFeesOf(const OPData& d) { return d.EntryFees; }
}  // namespace

RListPtr OnlinePaymentFields::GetValueMultiBalanceDecimal(const PartIDList& pids, GetValueEnv* env) const {
    return topDecimal(pids, env, balanceOf);
}
RListPtr OnlinePaymentFields::GetValueMultiBalanceText(const PartIDList& pids, GetValueEnv* env) const {
    return topText(pids, env, balanceOf);
}
RListPtr OnlinePaymentFields::GetValueMultiProcessedDecimal(const PartIDList& pids, GetValueEnv* env) const {
    return topDecimal(pids, env, processedOf);
}
RListPtr OnlinePaymentFields::GetValueMultiProcessedText(const PartIDList& pids, GetValueEnv* env) const {
    return topText(pids, env, processedOf);
}
RListPtr OnlinePaymentFields::GetValueMultiReceivedDecimal(const PartIDList& pids, GetValueEnv* env) const {
    return topDecimal(pids, env, receivedOf);
}
RListPtr OnlinePaymentFields::GetValueMultiReceivedText(const PartIDList& pids, GetValueEnv* env) const {
    return topText(pids, env, receivedOf);
}
RListPtr OnlinePaymentFields::GetValueMultiEntryFeesDecimal(const PartIDList& pids, GetValueEnv* env) const {
    return topDecimal(pids, env, entryFeesOf);
}
RListPtr OnlinePaymentFields::GetValueMultiEntryFeesText(const PartIDList& pids, GetValueEnv* env) const {
    return topText(pids, env, entryFeesOf);
}

RListPtr OnlinePaymentFields::GetValueMultiDate(const PartIDList& pids, GetValueEnv* env) const {
    const auto docs = getOPData(pids, env);
    const auto zone = settings_.TimeZone();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(docs.size()));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i]) out->Values()[i] = dateTimeOf(docs[i]->Date, zone);
    }
    return out;
}

RListPtr OnlinePaymentFields::GetValueMultiLegacyPaymentFee(const PartIDList& pids, GetValueEnv* env) const {
    // Cancelled payments count too.
    return topDecimal(pids, env, [](const OPData& d) {
        Decimal sum;
        if (d.Payments)
            for (const auto& p : *d.Payments) sum = sum + p.Fees;
        return sum;
    });
}

RListPtr OnlinePaymentFields::GetValueMultiPayments(const PartIDList& pids, GetValueEnv* env) const {
    const auto docs = getOPData(pids, env);
    auto out = lists::NewIntList(static_cast<std::int64_t>(docs.size()));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        if (docs[i] && docs[i]->Payments) out->Values()[i] = static_cast<std::int64_t>(docs[i]->Payments->size());
    }
    return out;
}

RListPtr OnlinePaymentFields::GetValueMultiPaymentID(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RInt(p.ID); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentMethod(const PartIDList& pids, std::int64_t n,
                                                         GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RInt(p.Method); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentCreated(const PartIDList& pids, std::int64_t n,
                                                          GetValueEnv* env) const {
    const auto zone = settings_.TimeZone();
    return paymentValue(pids, n, env, [&](const OPDataPayment& p) { return dateTimeOf(p.Created, zone); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentReference(const PartIDList& pids, std::int64_t n,
                                                            GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RString(p.Reference); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentCurrency(const PartIDList& pids, std::int64_t n,
                                                           GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RString(p.Currency); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentAmountDecimal(const PartIDList& pids, std::int64_t n,
                                                                GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RDecimal(p.Amount); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentAmountText(const PartIDList& pids, std::int64_t n,
                                                             GetValueEnv* env) const {
    return paymentText(pids, n, env, [](const OPDataPayment& p) { return p.Amount; });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentFeesDecimal(const PartIDList& pids, std::int64_t n,
                                                              GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RDecimal(p.Fees); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentFeesText(const PartIDList& pids, std::int64_t n,
                                                           GetValueEnv* env) const {
    return paymentText(pids, n, env, [](const OPDataPayment& p) { return p.Fees; });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentReceivedDecimal(const PartIDList& pids, std::int64_t n,
                                                                  GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RDecimal(p.Received); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentReceivedText(const PartIDList& pids, std::int64_t n,
                                                               GetValueEnv* env) const {
    return paymentText(pids, n, env, [](const OPDataPayment& p) { return p.Received; });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentBalanceDecimal(const PartIDList& pids, std::int64_t n,
                                                                 GetValueEnv* env) const {
    return paymentValue(pids, n, env, [](const OPDataPayment& p) { return variant::RDecimal(p.Received - p.Amount); });
}
RListPtr OnlinePaymentFields::GetValueMultiPaymentBalanceText(const PartIDList& pids, std::int64_t n,
                                                              GetValueEnv* env) const {
    return paymentText(pids, n, env, [](const OPDataPayment& p) { return p.Received - p.Amount; });
}

RListPtr OnlinePaymentFields::GetValueMultiPaymentComment(const PartIDList& pids, std::int64_t n,
                                                          GetValueEnv* env) const {
    const auto docs = getOPData(pids, env);  // the payments point into the documents
    const auto payments = getPayment(docs, n);
    auto out = lists::NewStringList(static_cast<std::int64_t>(payments.size()));
    for (std::size_t i = 0; i < payments.size(); ++i) {
        if (payments[i]) out->Values()[i] = payments[i]->Comment;
    }
    return out;
}

RListPtr OnlinePaymentFields::GetValueMultiPaymentCanceled(const PartIDList& pids, std::int64_t n,
                                                           GetValueEnv* env) const {
    const auto docs = getOPData(pids, env);  // the payments point into the documents
    const auto payments = getPayment(docs, n);
    auto out = lists::NewBoolList(static_cast<std::int64_t>(payments.size()));
    for (std::size_t i = 0; i < payments.size(); ++i) out->Values()[i] = payments[i] && payments[i]->Canceled;
    return out;
}

}  // namespace qelserver::events::engine::fields::onlinepaymentfields
