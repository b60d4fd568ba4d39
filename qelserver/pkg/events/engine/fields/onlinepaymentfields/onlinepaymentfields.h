// onlinepaymentfields: what a participant's online payment recorded — "OP.Balance", "OP.Processed",
// "OP.Received.Decimal", "OP.Date", "OP.Payments", "OPPaymentFee" and each payment n ("OP.Payment2.Amount",
// "OP.Payment-1.Currency": -1 is the last) — read from the participant's "OPJSON" document.
//
// A name starts with "OP" in any letter case and is one of the fixed names or ".PAYMENT", a signed
// number (not 0, within 64 bits) and a payment sub-name. Undotted names read decimals, dotted ones texts
// unless they end in ".DECIMAL"; amount texts use the event's decimal separator and currency (a
// payment's own currency for its amounts). Every evaluation decodes the documents again, with exact
// decimals; a document that does not decode is "no data", silently.
//
//   OnlinePaymentFields family(*engine.Settings, participantField("OPJSON"), currency, deciSep);
//   FieldPtr f = family.GetField("op.payment1.amount", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                    // "OP.Payment1.Amount"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/participant.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/settings/settings.h"

namespace qelserver::events::engine::fields::onlinepaymentfields {

using eventmodel::OPData;
using eventmodel::OPDataPayment;

// The sub-fields, in the order of their codes.
enum class subField : std::uint8_t {
    kBalance,
    kProcessed,
    kReceived,
    kDate,
    kEntryFees,
    kPayments,
    kLegacyPaymentFee,
    kPaymentID,
    kPaymentMethod,
    kPaymentCreated,
    kPaymentReference,
    kPaymentCurrency,
    kPaymentAmount,
    kPaymentFees,
    kPaymentReceived,
    kPaymentBalance,
    kPaymentComment,
    kPaymentCanceled,
};

// Whether an amount is read as text or as decimal; kNone for values that are no amounts.
enum class fieldFormat : std::uint8_t { kNone = 0, kText = 1, kDecimal = 2 };

class OnlinePaymentFields;

// One online-payment value.
class Field final : public FamilyField<Field> {
public:
    Field(enum subField code, std::int64_t item, fieldFormat format, std::string canonicalName, Routine routine,
          const OnlinePaymentFields& family);

    // Adds what "OPJSON" reads; currency, separator and time zone are not added.
    void AddDependency(Dependency& dep) const override;

    const enum subField subField;
    // The payment number of a payment field.
    const std::int64_t itemIndex;
    const fieldFormat format;

    // Returns what the handler's routine Get returns, with the payment number where it takes one.
    template <RListPtr (OnlinePaymentFields::*Get)(const PartIDList&, GetValueEnv*) const>
    RListPtr call(const PartIDList& pids, GetValueEnv* env) const {
        return (family_->*Get)(pids, env);
    }
    template <RListPtr (OnlinePaymentFields::*Get)(const PartIDList&, std::int64_t, GetValueEnv*) const>
    RListPtr callPayment(const PartIDList& pids, GetValueEnv* env) const {
        return (family_->*Get)(pids, itemIndex, env);
    }

private:
    const OnlinePaymentFields* family_;
};

class OnlinePaymentFields final : public Handler {
public:
    // The family over the participant field "OPJSON" and the event fields "EVENT.CURRENCY" and
    // "EVENT.DECISEP"; the settings give the event's time zone. All given must outlive the family.
    OnlinePaymentFields(settings::Settings& settings, FieldPtr fieldOPJSON, FieldPtr currency, FieldPtr deciSep);

    // Returns parseField(text): the field of an online-payment name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    FieldPtr parseField(std::string_view text) const;

    // The routines; each returns one value per handle.
    RListPtr GetValueMultiBalanceDecimal(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiBalanceText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiProcessedDecimal(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiProcessedText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiReceivedDecimal(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiReceivedText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiDate(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiEntryFeesDecimal(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiEntryFeesText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiLegacyPaymentFee(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiPayments(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentID(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentMethod(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentCreated(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentReference(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentCurrency(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentAmountDecimal(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentAmountText(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentFeesDecimal(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentFeesText(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentReceivedDecimal(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentReceivedText(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentBalanceDecimal(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentBalanceText(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentComment(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;
    RListPtr GetValueMultiPaymentCanceled(const PartIDList& pids, std::int64_t n, GetValueEnv* env) const;

    // Returns each handle's decoded document, none where it is empty or does not decode.
    std::vector<std::optional<OPData>> getOPData(const PartIDList& pids, GetValueEnv* env) const;
    // Returns each document's payment n (1 the first, -1 the last), null where there is none.
    static std::vector<const OPDataPayment*> getPayment(const std::vector<std::optional<OPData>>& docs, std::int64_t n);

    const FieldPtr& FieldOPJSON() const noexcept { return fieldOPJSON_; }

private:
    template <class Get>
    RListPtr topDecimal(const PartIDList& pids, GetValueEnv* env, Get get) const;
    template <class Get>
    RListPtr topText(const PartIDList& pids, GetValueEnv* env, Get get) const;
    template <class Get>
    RListPtr paymentValue(const PartIDList& pids, std::int64_t n, GetValueEnv* env, Get get) const;
    template <class Get>
    RListPtr paymentText(const PartIDList& pids, std::int64_t n, GetValueEnv* env, Get get) const;
    Variant dateTimeOf(const eventmodel::record::Timestamp& t, eventmodel::zone::Location zone) const;

    settings::Settings& settings_;
    FieldPtr fieldOPJSON_;
    FieldPtr fieldEventCurrency_;
    FieldPtr fieldEventDeciSep_;
};

}  // namespace qelserver::events::engine::fields::onlinepaymentfields
