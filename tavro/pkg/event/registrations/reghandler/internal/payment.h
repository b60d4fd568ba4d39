// The payment pages of a form with online payment: the methods on offer for the amount to pay, the
// form each method shows on the payment page, the payment data that goes with the payment to the
// payment service, and the texts the forms show (amounts, the return address).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::internal {

// Method IDs with a behaviour of their own.
inline constexpr std::int64_t kMethodNothingToPay = 0;
inline constexpr std::int64_t kMethodCash = 5;
inline constexpr std::int64_t kMethodOwnDirectDebit = 16;    // the payment service collects
inline constexpr std::int64_t kMethodEventDirectDebit = 19;  // the organiser collects
inline constexpr std::int64_t kMethodTazaPay = 42;

// The creditor identifier SetServiceCreditorID gave, else the one of the settings.
std::string serviceCreditorID();

// The bill of the payment state's fees with what a change has already paid, and the amount to pay:
// rounded to cents, negative only when the form pays refunds online.
struct AmountDue {
    EntryFees fees;
    eventmodel::decimal::Decimal amount;
};
errors::Result<AmountDue> amountDue(const Handler& h, Response& resp,
                                    const std::vector<std::vector<EntryFeeItem>>& entryFees,
                                    const Translation* translation);

// Returns the methods of the form on offer for the amount, in the form's order, as the payment service
// answers them (its single "nothing to pay" option as it came).
errors::Result<std::vector<MethodOption>> getPaymentMethods(const Handler& h, Response& resp,
                                                            std::string_view dataToken,
                                                            eventmodel::decimal::Decimal amount, std::int64_t lines,
                                                            const Translation* translation, std::int64_t changeID);

// What a payment form gives: the payment data (none when there is nothing to send), and whether the
// payer completed it.
struct PaymentForm {
    std::optional<VariantMap> data;
    bool complete = false;
};

// Appends the form of the method to the payment page and checks the payment values (null: none came,
// the page is shown for the first time).
errors::Result<PaymentForm> buildPaymentForm(const Handler& h, Response& resp, const reghandler::Request& req,
                                             const VariantMap* paymentValues, Step& page, const MethodOption& method,
                                             const Translation* translation);

// The single forms; each appends one "Div" to the page.
errors::Result<PaymentForm> buildPaymentFormSEPADirectDebit(const Handler& h, Step& page, const MethodOption& method,
                                                            std::string_view creditorID, std::string_view mandateText,
                                                            bool withEmail, Response& resp,
                                                            const VariantMap* paymentValues,
                                                            const Translation* translation);
PaymentForm buildPaymentFormWireTransfer(Step& page, const MethodOption& method, Response& resp,
                                         const VariantMap* paymentValues, bool withEmail,
                                         const Translation* translation);
PaymentForm buildPaymentFormCash(Step& page, const MethodOption& method, const VariantMap* paymentValues,
                                 const Translation* translation);
PaymentForm buildPaymentProviderRefund(Step& page, const MethodOption& method, const VariantMap* paymentValues,
                                       const Translation* translation);
PaymentForm buildPaymentFormTazaPay(Step& page, const MethodOption& method, Response& resp,
                                    const VariantMap* paymentValues, const Translation* translation,
                                    std::string_view returnURL);

// Returns the amount with two decimals cut from four, the translation's "GEN_DIGITSEP" as separator,
// and the currency: "$12.50" for "USD", "1234,56 EUR" for any other code.
std::string formatAmount(eventmodel::decimal::Decimal amount, std::string_view currency,
                         const Translation* translation);
// Returns the form's address without its token, authToken and fragment, the query sorted by name.
std::string reduceReturnURL(std::string_view url);
// Returns the address with its query sorted by name and form-encoded; an error when it does not read.
errors::Result<std::string> normalizeURL(std::string_view url);
// Returns a new mandate reference: the local time to the millisecond, 17 digits, strictly increasing
// within the process (a millisecond already handed out moves on by one).
std::string newMandateID(const eventmodel::zone::Time& now);

}  // namespace tavro::event::registrations::reghandler::internal
