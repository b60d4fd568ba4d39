// The payment method page ("Pay1"), the payment page ("Pay2") with the payment created at the payment
// service, and the validity of vouchers.
#include <algorithm>
#include <charconv>
#include <mutex>

#include "lib/helpers/text.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/event/registrations/reghandler/internal/payment.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {

namespace {

std::mutex creditorMu;
std::string creditorID;

}  // namespace

void SetServiceCreditorID(std::string id) {
    std::lock_guard lock(creditorMu);
    creditorID = std::move(id);
}

namespace internal {

std::string serviceCreditorID() {
    std::lock_guard lock(creditorMu);
    return creditorID.empty() ? lib::zvbase::Current().SEPACreditorID : creditorID;
}

namespace paying {

using eventmodel::decimal::Decimal;

std::string text(const Translation* t, std::string_view key) { return t ? t->GetItem(key) : std::string(); }
std::string lang(const Translation* t) { return t ? t->Name() : std::string(); }

lib::zvbase::payapi::PublicAPI service(const Handler& h) {
    return h.paymentService ? h.paymentService() : lib::zvbase::payapi::NewPublicAPI();
}

errors::Result<std::int64_t> numericEventID(const Handler& h) {
    std::int64_t id = 0;
    const auto* end = h.eventID.data() + h.eventID.size();
    const auto [p, ec] = std::from_chars(h.eventID.data(), end, id);
    if (h.eventID.empty() || ec != std::errc{} || p != end)
        return std::unexpected(errors::New("eventID is not numeric"));
    return id;
}

Element box(std::string label, Element child) {
    Element b{.Type = "Box", .Label = std::move(label)};
    b.Styles.push_back({.Attribute = "font-weight", .Value = "bold"});
    b.Children.push_back(std::move(child));
    return b;
}

}  // namespace paying

errors::Result<AmountDue> amountDue(const Handler& h, Response& resp,
                                    const std::vector<std::vector<EntryFeeItem>>& entryFees,
                                    const Translation* translation) {
    AmountDue due{.fees = buildEntryFeeList(entryFees, translation), .amount = {}};
    due.fees.OnlineRefund = h.form->OnlineRefund;
    if (!resp.changeData.empty()) {
        auto event = paying::numericEventID(h);
        if (!event) return std::unexpected(event.error());
        std::vector<std::int64_t> ids;
        ids.reserve(resp.changeData.size());
        for (const auto& r : resp.changeData) {
            const auto it = r.find("ID");
            ids.push_back(it == r.end() ? 0 : it->second.toInt());
        }
        auto paid = paying::service(h).Sum(*event, ids, resp.settings.eventmd5);
        if (!paid) return std::unexpected(errors::WithMsg(paid.error(), "could not load amount already paid"));
        due.fees.AlreadyPaid = *paid;
    }
    due.amount = (due.fees.SumWithTax - due.fees.AlreadyPaid).Round(2);
    if (due.amount < eventmodel::decimal::Decimal{} && !h.form->OnlineRefund) due.amount = {};
    return due;
}

errors::Error fillPaymentSelectorPage(const Handler& h, Response& resp, std::string_view dataToken,
                                      const std::vector<std::int64_t>& lines, const Translation* translation,
                                      std::string_view refusalReason, std::int64_t changeID) {
    if (resp.Steps.size() < 2) return errors::New("no payment pages");
    auto due = amountDue(h, resp, resp.entryFees, translation);
    if (!due) return due.error();
    Step& page = resp.Steps[resp.Steps.size() - 2];
    Element fees{.Type = "EntryFees"};
    fees.ShowValue = record::ToRawJSON(due->fees);
    page.Elements.push_back(paying::box(paying::text(translation, "REGISTRATION_FORM_PAY_LABEL1"), std::move(fees)));

    auto methods = getPaymentMethods(h, resp, dataToken, due->amount, static_cast<std::int64_t>(lines.size()),
                                     translation, changeID);
    if (!methods) return methods.error();
    if (methods->empty()) return errors::New("no active payment methods found", errors::ErrNo{422});
    if (methods->size() == 1 && methods->front().ID == kMethodNothingToPay) {
        page.HideNextButton = false;
        page.ButtonText = lib::helpers::Text(h.form->OnlinePaymentButtonText, paying::lang(translation));
        if (page.ButtonText.empty()) page.ButtonText = paying::text(translation, "REGISTRATION_FORM_BTNFINISH");
        if (resp.State) resp.State->PaymentMethod = methods->front();
        return {};
    }
    Element list{.Type = "PaymentMethods"};
    record::AppendJSON(list.ShowValue.text, *methods);
    if (!refusalReason.empty()) list.Errors.emplace_back(refusalReason);
    page.Elements.push_back(paying::box(paying::text(translation, "REGISTRATION_FORM_PAY_LABEL2"), std::move(list)));
    return {};
}

errors::Result<std::vector<MethodOption>> getPaymentMethods(const Handler& h, Response& resp,
                                                            std::string_view dataToken,
                                                            eventmodel::decimal::Decimal amount, std::int64_t lines,
                                                            const Translation* translation, std::int64_t changeID) {
    using R = errors::Result<std::vector<MethodOption>>;
    if (resp.settings.custNo < 1) return R(std::unexpect, errors::New("event is not linked to customer account"));
    const Registration& form = *h.form;
    const bool refund = amount < eventmodel::decimal::Decimal{};
    const auto& defs = refund ? form.RefundMethods : form.PaymentMethods;
    const std::string lang = paying::lang(translation);

    struct Kept {
        std::int64_t id;
        std::string label;
        bool removed = false;
    };
    std::vector<Kept> kept;
    CheckLists checks;
    if (defs) {
        kept.reserve(defs->size());
        for (const auto& def : *defs) {
            if (!def.Enabled) continue;
            if (!def.EnabledFrom.IsZero() && def.EnabledFrom.After(resp.now)) continue;
            if (!def.EnabledTo.IsZero() && def.EnabledTo.Before(resp.now)) continue;
            std::string label = lib::helpers::Text(def.Label, lang);
            if (label.empty()) {
                label = paying::text(translation, refund ? "MAIN_42_REFUNDMETHOD" : "MAIN_42_PAYMENTMETHOD") +
                        std::to_string(def.ID);
            }
            const std::size_t at = kept.size();
            kept.push_back({.id = def.ID, .label = std::move(label)});
            if (!def.Filter.empty()) {
                addCheck(checks, 0, def.Filter, [&kept, at](const Variant& v) {
                    if (!v.toBool()) kept[at].removed = true;
                });
            }
        }
    }
    if (!checks.empty()) {
        auto answer = doExpressionChecks(h, resp, checks, translation, false);
        if (!answer) return R(std::unexpect, answer.error());
    }
    std::erase_if(kept, [](const Kept& k) { return k.removed; });
    auto event = paying::numericEventID(h);
    if (!event) return R(std::unexpect, event.error());
    std::vector<std::int64_t> ids;
    ids.reserve(kept.size());
    for (const auto& k : kept) ids.push_back(k.id);
    auto offered = paying::service(h).Methods(*event, amount, ids, dataToken, resp.settings.custNo, lines,
                                              resp.Currency, changeID);
    if (!offered) return R(std::unexpect, offered.error());
    if (offered->size() == 1 && offered->front().ID == kMethodNothingToPay) return std::move(*offered);

    std::vector<MethodOption> out;
    out.reserve(kept.size());
    for (const auto& k : kept) {
        const auto it = std::ranges::find(*offered, k.id, &MethodOption::ID);
        if (it == offered->end()) continue;
        MethodOption m = *it;
        if (m.ID == kMethodCash) {
            m.UserFee =
                resp.settings.cashSurcharge.MultInt(static_cast<std::int64_t>(resp.getRecords(translation).size()));
        }
        if (!k.label.empty()) m.Name = k.label;
        out.push_back(std::move(m));
    }
    return out;
}

errors::Error doPaymentPage(const Handler& h, Response& resp, const reghandler::Request& req,
                            const Translation* translation, bool testMode) {
    const auto pages = static_cast<std::int64_t>(resp.Steps.size());
    if (!resp.State || !resp.State->PaymentMethod) return errors::New("no payment method chosen", errors::ErrNo{400});
    RegState& state = *resp.State;

    // The method and its amounts come from the payment service again, never from the browser: the
    // payment state's method only names the one chosen.
    auto due = amountDue(h, resp, state.EntryFees, translation);
    if (!due) return due.error();
    // The method filters see the records as the state holds them, additional values included.
    if (resp.addValues.empty()) resp.addValues = state.Records;
    auto methods = getPaymentMethods(h, resp, state.DataToken, due->amount,
                                     static_cast<std::int64_t>(state.Records.size()), translation, req.ChangeID);
    if (!methods) return methods.error();
    const auto chosen = std::ranges::find(*methods, state.PaymentMethod->ID, &MethodOption::ID);
    if (chosen == methods->end()) return errors::New("payment method not offered", errors::ErrNo{400});
    const MethodOption method = *chosen;
    state.PaymentMethod = method;

    const bool arriving = resp.StepIndex < pages;
    Step& page = resp.Steps.back();
    auto form = buildPaymentForm(h, resp, req, arriving ? nullptr : &req.PaymentValues, page, method, translation);
    if (!form) return form.error();
    if (form->complete) {
        auto event = paying::numericEventID(h);
        if (!event) return event.error();
        reghandler::Request sent = req;
        sent.PaymentValues.clear();
        eventmodel::pay::CreateRequest create{
            .CustNo = resp.settings.custNo,
            .Event = *event,
            .IP = req.IP,
            .RegName = h.form->Name,
            .RegKey = h.form->Key,
            .TestMode = testMode,
            .ChangeID = req.ChangeID,
            .Amount = method.EntryFee,
            .Fees = method.PaymentFee,
            .UserFees = method.ID == kMethodCash ? eventmodel::decimal::Decimal{} : method.UserFee,
            .Kickback = method.Kickback,
            .Currency = method.Currency,
            .ExchangeRate = method.ExchangeRate,
            .EventCurrency = resp.Currency,
            .PaymentData = form->data,
            .Data = EncodeRequest(sent),
            .EntryFeeDetails = {},
            .Method = method.ID,
            .Lang = paying::lang(translation),
            .DataToken = state.DataToken,
            .PaymentMethodToken = method.Token,
        };
        auto& details = create.EntryFeeDetails.emplace();
        details.reserve(state.EntryFees.size());
        for (const auto& line : state.EntryFees) details.emplace_back(line);
        eventmodel::pay::CreateResult answer;
        auto api = paying::service(h);
        if (auto r = api.API().RequestObject("POST", "/create", {}, lib::zvbase::genapi::Body(create), answer); !r) {
            return r.error();
        }
        if (!answer.paymentToken.empty()) {
            resp.paymentToken = answer.paymentToken;
            resp.Confirmation.PaymentDetails = answer.confirmDetails.value_or(std::map<std::string, std::string>{});
            resp.StepIndex = pages;
            return {};
        }
        if (answer.redirect.empty()) return errors::New("unexpected response from payapi/create");
        page.Redirect.URL = answer.redirect;
        if (answer.redirectParams && !answer.redirectParams->empty()) page.Redirect.Params = *answer.redirectParams;
    }
    resp.StepIndex = pages - 1;
    return {};
}

errors::Result<bool> voucherValid(const Handler& h, const DateTime& now, std::int64_t blocked, std::int64_t lines,
                                  const eventmodel::Voucher& voucher) {
    auto zone = gen::EventZone(*h.client);
    if (!zone) return std::unexpected(zone.error());
    if (!voucher.ValidUntil.IsZero() && voucher.ValidUntil.WithTimezone(*zone).Before(now)) return false;
    if (!voucher.ValidFrom.IsZero() && voucher.ValidFrom.WithTimezone(*zone).After(now)) return false;
    if (voucher.Reusable < 0) return voucher.UseCounter < -voucher.Reusable;
    if (voucher.Reusable == 0) return true;
    return voucher.UseCounter + blocked + lines <= voucher.Reusable;
}

}  // namespace internal
}  // namespace tavro::event::registrations::reghandler
