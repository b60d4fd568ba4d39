// The forms of the payment page, one per kind of payment method, with the payer's entries checked and
// the payment data they give; amounts and the return address as the forms show and send them.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "data/base/infoapi/infoapi.h"
#include "eventmodel/date/date.h"
#include "lib/helpers/httpparams.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/sepaxml/sepaxml.h"
#include "tavro/pkg/event/registrations/reghandler/internal/payment.h"

namespace tavro::event::registrations::reghandler::internal {

namespace paying {

namespace variant = eventmodel::variant;
using eventmodel::decimal::Decimal;

std::string text(const Translation* t, std::string_view key);

// The text with every mark replaced.
std::string replaced(std::string text, std::string_view mark, std::string_view with) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
        text.replace(at, mark.size(), with);
    }
    return text;
}

Element heading(const MethodOption& m) {
    Element e{.Type = "Text", .Label = m.Name, .ClassName = "ZVReg_BorderBottom"};
    e.Styles.push_back({.Attribute = "font-weight", .Value = "bold"});
    return e;
}

Element textElement(std::string label, std::string className = "") {
    return Element{.Type = "Text", .Label = std::move(label), .ClassName = std::move(className)};
}

Element valueElement(std::string label, std::string_view shown, std::string className = "") {
    Element e{.Type = "Value", .Label = std::move(label), .ClassName = std::move(className)};
    e.ShowValue = record::RawJSON::Text(shown);
    return e;
}

Element amount(const MethodOption& m, const Translation* t, std::string className = "") {
    return valueElement(text(t, "REG_PAY_LABEL6"), formatAmount(m.EntryFee + m.UserFee, m.Currency, t),
                        std::move(className));
}

Element buttonHint(const Step& page, const Translation* t) {
    return textElement(replaced(text(t, "REG_PAY_LABEL13b"), "[ButtonText]", page.ButtonText));
}

struct FieldSpec {
    std::string_view id, controlType;
    std::int64_t minLen = 0, maxLen = 0;
    std::string label, className = "", name = "";
};

Element paymentField(const FieldSpec& s, Variant value) {
    Element e{.ID = std::string(s.id), .Type = "PaymentField", .Label = s.label, .ClassName = s.className};
    e.Field = reghandler::Field{.Name = s.name,
                                .ControlType = std::string(s.controlType),
                                .MinLen = s.minLen,
                                .MaxLen = s.maxLen,
                                .Value = std::move(value)};
    return e;
}

Variant sent(const VariantMap* values, std::string_view key) {
    if (!values) return {};
    const auto it = values->find(std::string(key));
    return it == values->end() ? Variant{} : it->second;
}

Variant formValue(Response& resp, std::string_view name) { return resp.getAnyValue(name).first; }

std::string fullName(Response& resp) {
    const std::string name = formValue(resp, "firstname").toString() + " " + formValue(resp, "lastname").toString();
    return std::string(lib::helpers::TrimSpace(name));
}

bool onlyBlanksInSEPA(std::string_view s) { return lib::helpers::TrimSpace(lib::sepaxml::ValidChars(s)).empty(); }

Element div(std::vector<Element> children) {
    Element d{.Type = "Div"};
    d.Children = std::move(children);
    return d;
}

// The notice that the browser goes on to the payment provider; complete at once.
PaymentForm redirectNotice(Step& page, VariantMap data, const Translation* t) {
    page.HideBackButton = true;
    page.HideNextButton = true;
    page.Elements.push_back(div({textElement(text(t, "REG_LABEL21"), "ZVReg_Redirect")}));
    return {.data = std::move(data), .complete = true};
}

}  // namespace paying

using paying::text;

errors::Result<PaymentForm> buildPaymentForm(const Handler& h, Response& resp, const reghandler::Request& req,
                                             const VariantMap* paymentValues, Step& page, const MethodOption& method,
                                             const Translation* translation) {
    namespace variant = eventmodel::variant;
    const std::string returnURL = reduceReturnURL(req.URL);
    const Variant eventName = variant::RString(resp.settings.eventName);
    auto textOf = [&](std::string_view name) { return variant::RString(paying::formValue(resp, name).toString()); };
    const bool refund = method.EntryFee < eventmodel::decimal::Decimal{};
    // The address and e-mail of the providers that take them; the return key differs by provider.
    auto lastRow = [&] {
        return paying::redirectNotice(page,
                                      {{"ReturnURL", variant::RString(returnURL)},
                                       {"EventName", eventName},
                                       {"Email", paying::formValue(resp, "email")}},
                                      translation);
    };
    switch (method.ID) {
        case kMethodNothingToPay:
            resp.StepIndex++;
            return PaymentForm{.data = std::nullopt, .complete = true};
        case 2:
        case 3:
        case 17:
            if (refund) return buildPaymentProviderRefund(page, method, paymentValues, translation);
            return paying::redirectNotice(page,
                                          {{"returnURL", variant::RString(returnURL)},
                                           {"EventName", eventName},
                                           {"Email", textOf("email")},
                                           {"Street", textOf("street")},
                                           {"State", textOf("state")},
                                           {"ZIP", textOf("zip")},
                                           {"City", textOf("city")},
                                           {"Country", variant::RInt(paying::formValue(resp, "country").toInt())}},
                                          translation);
        case 4:
        case 8:
        case 10:
            return buildPaymentFormWireTransfer(page, method, resp, paymentValues, true, translation);
        case 22:
            return buildPaymentFormWireTransfer(page, method, resp, paymentValues, false, translation);
        case kMethodCash:
            return buildPaymentFormCash(page, method, paymentValues, translation);
        case 7:
        case 14:
        case 15:
            if (refund) return buildPaymentProviderRefund(page, method, paymentValues, translation);
            return lastRow();
        case kMethodOwnDirectDebit: {
            std::string mandate = text(translation, "REG_PAY_LABEL5a");
            if (method.SEPANotBefore.empty()) {
                mandate += "\n" + text(translation, "REG_PAY_LABEL5b");
            } else if (auto d = eventmodel::date::ParseISO(method.SEPANotBefore);
                       d && method.SEPANotBefore.size() == 10) {
                const std::string date =
                    d->Format(lib::helpers::GetLayoutDateFormat(text(translation, "GEN_DATEFORMAT")));
                mandate += "\n" + paying::replaced(text(translation, "REG_PAY_LABEL5c"), "[DATE]", date);
            }
            return buildPaymentFormSEPADirectDebit(h, page, method, serviceCreditorID(), mandate, true, resp,
                                                   paymentValues, translation);
        }
        case kMethodEventDirectDebit: {
            const std::string mandate =
                paying::replaced(text(translation, "REG_LABEL16"), "[name]", resp.settings.sepaDataAccountOwner);
            return buildPaymentFormSEPADirectDebit(h, page, method, resp.settings.sepaDataCreditorID, mandate, false,
                                                   resp, paymentValues, translation);
        }
        case 29:
            return paying::redirectNotice(page,
                                          {{"returnURL", variant::RString(returnURL)},
                                           {"EventName", eventName},
                                           {"Email", textOf("email")},
                                           {"Name", variant::RString(paying::fullName(resp))},
                                           {"Phone", textOf("cellphone")}},
                                          translation);
        case 41:
            return paying::redirectNotice(page,
                                          {{"ReturnURL", variant::RString(returnURL)},
                                           {"EventName", eventName},
                                           {"Email", paying::formValue(resp, "email")},
                                           {"Name", variant::RString(paying::fullName(resp))}},
                                          translation);
        case kMethodTazaPay:
            return buildPaymentFormTazaPay(page, method, resp, paymentValues, translation, returnURL);
        default:
            return lastRow();
    }
}

errors::Result<PaymentForm> buildPaymentFormSEPADirectDebit(const Handler& h, Step& page, const MethodOption& method,
                                                            std::string_view creditorID, std::string_view mandateText,
                                                            bool withEmail, Response& resp,
                                                            const VariantMap* paymentValues,
                                                            const Translation* translation) {
    namespace variant = eventmodel::variant;
    PaymentForm out;
    VariantMap& data = out.data.emplace();
    data["CreditorID"] = variant::RString(creditorID);
    std::vector<std::string> ownerErrors, ibanErrors, bicErrors, emailErrors, consentErrors;
    if (!paymentValues) {
        if (withEmail) data["PaymentEmail"] = paying::formValue(resp, "email");
        data["MandateID"] = variant::RString(newMandateID(h.clock ? h.clock() : eventmodel::zone::Time::Now()));
    } else {
        for (const auto& [key, from] : {std::pair{"AccountOwner", "Pay_AccountOwner"},
                                        {"IBAN", "Pay_IBAN"},
                                        {"BIC", "Pay_BIC"},
                                        {"MandateID", "Pay_MandateID"},
                                        {"AllowDD", "Pay_AllowDD"}}) {
            data[key] = paying::sent(paymentValues, from);
        }
        if (withEmail) data["PaymentEmail"] = paying::sent(paymentValues, "Pay_Email");
        data["EventName"] = variant::RString(resp.settings.eventName);

        const std::string owner = data["AccountOwner"].toString();
        const std::string iban = data["IBAN"].toString(), bic = data["BIC"].toString();
        if (owner.empty()) ownerErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR1"));
        if (paying::onlyBlanksInSEPA(owner)) ownerErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR6"));
        if (iban.empty()) ibanErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR1"));
        if (bic.empty()) bicErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR1"));
        if (withEmail && !lib::helpers::IsEmailValid(data["PaymentEmail"].toString())) {
            emailErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR4"));
        }
        if (method.EntryFee > eventmodel::decimal::Decimal{} && !data["AllowDD"].toBool()) {
            consentErrors.push_back(text(translation, "REG_PAY_ALLOWDEBIT"));
        }
        if (ownerErrors.empty() && ibanErrors.empty() && bicErrors.empty() && emailErrors.empty() &&
            consentErrors.empty()) {
            auto api = h.infoService ? h.infoService() : data::base::infoapi::NewPublicAPI();
            auto check = api.BankingCheckSEPA(iban, bic);
            if (!check) return std::unexpected(check.error());
            if (check->Result) {
                out.complete = true;
            } else {
                std::string lower = check->Error;
                std::ranges::transform(lower, lower.begin(),
                                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
                const bool aboutBIC = lower.find("bic") != std::string::npos;
                (aboutBIC ? bicErrors : ibanErrors).assign({check->Error});
            }
        }
    }

    auto withErrors = [](Element e, std::vector<std::string> errs) {
        e.Errors = std::move(errs);
        return e;
    };
    std::vector<Element> children;
    children.push_back(paying::heading(method));
    children.push_back(withErrors(paying::paymentField({.id = "Pay_AccountOwner",
                                                        .controlType = "textfield",
                                                        .minLen = 1,
                                                        .maxLen = 70,
                                                        .label = text(translation, "REG_PAY_LABEL1")},
                                                       data["AccountOwner"]),
                                  std::move(ownerErrors)));
    children.push_back(withErrors(paying::paymentField({.id = "Pay_IBAN",
                                                        .controlType = "textfield",
                                                        .maxLen = 36,
                                                        .label = text(translation, "REG_PAY_LABEL9"),
                                                        .name = "Pay_IBAN"},
                                                       data["IBAN"]),
                                  std::move(ibanErrors)));
    children.push_back(withErrors(paying::paymentField({.id = "Pay_BIC",
                                                        .controlType = "textfield",
                                                        .maxLen = 11,
                                                        .label = text(translation, "REG_PAY_LABEL10"),
                                                        .name = "Pay_BIC"},
                                                       data["BIC"]),
                                  std::move(bicErrors)));
    if (withEmail) {
        children.push_back(withErrors(paying::paymentField({.id = "Pay_Email",
                                                            .controlType = "textfield",
                                                            .label = text(translation, "REG_PAY_LABEL4"),
                                                            .className = "ZVReg_BottomMargin15"},
                                                           data["PaymentEmail"]),
                                      std::move(emailErrors)));
    }
    children.push_back(paying::amount(method, translation));
    if (method.EntryFee > eventmodel::decimal::Decimal{}) {
        const std::string mandateID = data["MandateID"].toString();
        children.push_back(paying::valueElement(text(translation, "REG_PAY_LABEL7"), creditorID, "ZVReg_NotBold"));
        children.push_back(paying::valueElement(text(translation, "REG_PAY_LABEL8"), mandateID, "ZVReg_NotBold"));
        children.push_back(paying::paymentField({.id = "Pay_MandateID", .controlType = "hidden", .label = ""},
                                                variant::RString(mandateID)));
        children.push_back(withErrors(paying::paymentField({.id = "Pay_AllowDD",
                                                            .controlType = "checkbox",
                                                            .label = std::string(mandateText),
                                                            .className = "ZVReg_AllowDD"},
                                                           data["AllowDD"]),
                                      std::move(consentErrors)));
    }
    page.Elements.push_back(paying::div(std::move(children)));
    return out;
}

PaymentForm buildPaymentFormWireTransfer(Step& page, const MethodOption& method, Response& resp,
                                         const VariantMap* paymentValues, bool withEmail,
                                         const Translation* translation) {
    PaymentForm out;
    std::vector<Element> children;
    children.push_back(paying::heading(method));
    children.push_back(paying::amount(method, translation, "ZVReg_BottomMargin15"));
    bool emailFailed = false;
    if (withEmail) {
        Variant email = paying::sent(paymentValues, "Pay_Email");
        std::vector<std::string> errs;
        if (paymentValues) {
            if (lib::helpers::IsEmailValid(email.toString())) {
                out.data = VariantMap{{"PaymentEmail", email}};
            } else {
                errs.push_back(text(translation, "REGISTRATION_FORM_ERROR4"));
                emailFailed = true;
            }
        }
        if (!paymentValues || !paymentValues->contains("Pay_Email")) email = paying::formValue(resp, "email");
        children.push_back(paying::textElement(text(translation, "REG_PAY_LABEL11")));
        Element field = paying::paymentField({.id = "Pay_Email",
                                              .controlType = "textfield",
                                              .label = text(translation, "REG_PAY_LABEL4"),
                                              .className = "ZVReg_BottomMargin15"},
                                             std::move(email));
        field.Errors = std::move(errs);
        children.push_back(std::move(field));
    }
    children.push_back(paying::textElement(text(translation, "REG_PAY_LABEL12"), "ZVReg_BottomMargin15"));
    Element hint = paying::buttonHint(page, translation);
    hint.Styles.push_back({.Attribute = "font-weight", .Value = "bold"});
    hint.ClassName = "ZVReg_BottomMargin15";
    children.push_back(std::move(hint));
    page.Elements.push_back(paying::div(std::move(children)));
    out.complete = paymentValues != nullptr && !emailFailed;
    return out;
}

namespace paying {

PaymentForm notice(Step& page, const MethodOption& method, std::string_view key, const VariantMap* paymentValues,
                   const Translation* translation) {
    page.Elements.push_back(div({heading(method), textElement(text(translation, key)),
                                 amount(method, translation, "ZVReg_BottomMargin15"), buttonHint(page, translation)}));
    return {.data = VariantMap{}, .complete = paymentValues != nullptr};
}

}  // namespace paying

PaymentForm buildPaymentFormCash(Step& page, const MethodOption& method, const VariantMap* paymentValues,
                                 const Translation* translation) {
    return paying::notice(page, method, "REG_PAY_LABEL14", paymentValues, translation);
}

PaymentForm buildPaymentProviderRefund(Step& page, const MethodOption& method, const VariantMap* paymentValues,
                                       const Translation* translation) {
    return paying::notice(page, method, "REG_PAY_LABEL25", paymentValues, translation);
}

PaymentForm buildPaymentFormTazaPay(Step& page, const MethodOption& method, Response& resp,
                                    const VariantMap* paymentValues, const Translation* translation,
                                    std::string_view returnURL) {
    namespace variant = eventmodel::variant;
    PaymentForm out;
    VariantMap& data = out.data.emplace();
    std::vector<std::string> nameErrors, emailErrors, countryErrors;
    if (!paymentValues) {
        data["Name"] = variant::RString(paying::fullName(resp));
        data["Email"] = paying::formValue(resp, "email");
        data["Country"] = variant::RInt(paying::formValue(resp, "country").toInt());
    } else {
        data["ReturnURL"] = variant::RString(returnURL);
        data["EventName"] = variant::RString(resp.settings.eventName);
        data["Name"] = paying::sent(paymentValues, "Pay_Name");
        data["Email"] = paying::sent(paymentValues, "Pay_Email");
        data["Country"] = paying::sent(paymentValues, "Pay_Country");
        const std::string name = data["Name"].toString();
        if (name.empty()) nameErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR1"));
        if (paying::onlyBlanksInSEPA(name)) nameErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR6"));
        if (!lib::helpers::IsEmailValid(data["Email"].toString()))
            emailErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR4"));
        if (data["Country"].toInt() < 1) countryErrors.push_back(text(translation, "REGISTRATION_FORM_ERROR1"));
        out.complete = nameErrors.empty() && emailErrors.empty() && countryErrors.empty();
    }
    auto field = [](paying::FieldSpec s, Variant v, std::vector<std::string> errs) {
        Element e = paying::paymentField(s, std::move(v));
        e.Errors = std::move(errs);
        return e;
    };
    page.Elements.push_back(paying::div({
        paying::heading(method),
        paying::amount(method, translation, "ZVReg_BottomMargin15"),
        paying::textElement(text(translation, "REG_PAY_LABEL15")),
        field({.id = "Pay_Name",
               .controlType = "textfield",
               .minLen = 1,
               .maxLen = 70,
               .label = text(translation, "GEN_FIELDS_NAME")},
              data["Name"], std::move(nameErrors)),
        field({.id = "Pay_Email",
               .controlType = "textfield",
               .label = text(translation, "GEN_FIELDS_EMAIL"),
               .className = "ZVReg_BottomMargin15"},
              data["Email"], std::move(emailErrors)),
        field({.id = "Pay_Country",
               .controlType = "country",
               .label = text(translation, "GEN_FIELDS_COUNTRY"),
               .className = "ZVReg_BottomMargin15"},
              data["Country"], std::move(countryErrors)),
    }));
    return out;
}

std::string formatAmount(eventmodel::decimal::Decimal amount, std::string_view currency,
                         const Translation* translation) {
    const std::string shown = amount.Format(2, text(translation, "GEN_DIGITSEP"), "");
    if (currency == "USD") return "$" + shown;
    return shown + " " + std::string(currency);
}

std::string reduceReturnURL(std::string_view url) {
    for (std::string_view mark : {"&token", "?token", "&authToken", "?authToken", "#"}) {
        if (const auto at = url.find(mark); at != std::string_view::npos) url = url.substr(0, at);
    }
    auto normal = normalizeURL(url);
    return normal ? std::move(*normal) : std::string(url);
}

namespace paying {

// A name or value form-encoded: a blank as "+".
void appendFormEncoded(std::string& out, std::string_view s) {
    const std::string escaped = lib::helpers::QueryEscape(s);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += escaped[i];
        }
    }
}

}  // namespace paying

errors::Result<std::string> normalizeURL(std::string_view url) {
    using R = errors::Result<std::string>;
    const auto bad = [&] { return R(std::unexpect, errors::New("invalid address", errors::ErrNo{400})); };
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return bad();
    if (url.starts_with(':')) return bad();  // a scheme cannot be empty
    std::string_view fragment;
    if (const auto hash = url.find('#'); hash != std::string_view::npos) {
        fragment = url.substr(hash);
        url = url.substr(0, hash);
    }
    const auto mark = url.find('?');
    const std::string_view base = url.substr(0, mark);
    if (!lib::helpers::QueryUnescape(base)) return bad();
    std::vector<std::pair<std::string, std::string>> params;
    if (mark != std::string_view::npos) {
        std::string_view query = url.substr(mark + 1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
            const auto eq = pair.find('=');
            auto key = lib::helpers::QueryUnescape(pair.substr(0, eq));
            auto value =
                lib::helpers::QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
            if (!key || !value) continue;  // a malformed pair is dropped, as query readers do
            params.emplace_back(std::move(*key), std::move(*value));
        }
    }
    std::ranges::stable_sort(params, {}, &std::pair<std::string, std::string>::first);
    std::string out(base);
    for (std::size_t i = 0; i < params.size(); ++i) {
        out += i == 0 ? '?' : '&';
        paying::appendFormEncoded(out, params[i].first);
        out += '=';
        paying::appendFormEncoded(out, params[i].second);
    }
    out += fragment;
    return out;
}

std::string newMandateID(const eventmodel::zone::Time& now) {
    static std::atomic<std::int64_t> last{0};
    std::int64_t ms = now.UnixMilli();
    std::int64_t prev = last.load();
    while (true) {
        const std::int64_t next = std::max(ms, prev + 1);
        if (last.compare_exchange_weak(prev, next)) {
            ms = next;
            break;
        }
    }
    const auto t =
        eventmodel::zone::Time::FromUnix(ms / 1000, (ms % 1000) * 1'000'000).In(eventmodel::zone::Location::Local());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d%03lld", static_cast<long long>(t.Year()), t.Month(),
                  t.Day(), t.Hour(), t.Minute(), t.Second(), static_cast<long long>(ms % 1000));
    return buf;
}

}  // namespace tavro::event::registrations::reghandler::internal
