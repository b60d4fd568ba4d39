// The request cycle of one exchange, the availability check, the pages, the confirmation text and
// the error report.
#include <algorithm>
#include <charconv>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/random.h"
#include "lib/helpers/text.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/zvbase/payapi/payapi.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace tavro::event::registrations::reghandler {

namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using lib::helpers::Text;

namespace internal {

errors::Error customError(std::string_view text, std::string_view lang) {
    auto html = zvshared::htmlsanitize::SanitizeUGCCached(Text(text, lang), kCSSScope);
    if (!html) return html.error();
    return errors::New("CUSTOMERROR:" + *html, errors::ErrNo{400});
}

}  // namespace internal

namespace {

using internal::customError;

std::string tr(const Translation* t, std::string_view key) { return t ? t->GetItem(key) : std::string(); }
std::string langOf(const Translation* t) { return t ? t->Name() : std::string(); }

bool validRegID(std::string_view id) {
    if (id.size() != kRegIDLength) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// "CUSTOMERROR:" and the organiser's text in the language, sanitised; the sanitiser's error otherwise.
bool isDecimalID(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasErrors(std::vector<Element>& elements) {
    return !iterateElements(elements, [](Element& e) { return e.Errors.empty(); });
}

std::int64_t clampLines(std::int64_t v) {
    constexpr std::int64_t kBound = std::int64_t{1} << 40;  // far beyond any limit, and no overflow below
    return std::clamp(v, -kBound, kBound);
}

}  // namespace

// What a repeated exchange takes over from the first.
struct Carry {
    bool fromFinish = false;  // the payment token came from the payment service in this exchange
    std::string refusalReason;
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<const Registration> form,
                                    std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
                                    std::shared_ptr<emailtemplates::Command> emailTemplates,
                                    std::shared_ptr<certificates::Command> certificates,
                                    std::shared_ptr<pictures::Command> pictures,
                                    std::shared_ptr<invoices::Command> invoices, std::string eventID,
                                    std::shared_ptr<sessions::Session> session, std::string crmSystemAPIKey) {
    auto h = std::make_shared<Handler>();
    h->form = std::move(form);
    h->client = std::move(client);
    h->emailTemplates = std::move(emailTemplates);
    h->certificates = std::move(certificates);
    h->pictures = std::move(pictures);
    h->invoices = std::move(invoices);
    h->eventID = std::move(eventID);
    h->session = std::move(session);
    h->crmSystemAPIKey = std::move(crmSystemAPIKey);
    return h;
}

zone::Time Handler::realNow() const { return clock ? clock() : zone::Time::Now(); }

errors::Error Handler::isEnabled(std::string_view testKey, std::string_view lang) const {
    const Registration& f = *form;
    if (!f.Enabled) return errors::New("registration not enabled", errors::ErrNo{400});
    if (!testKey.empty()) {
        if (!lib::helpers::EqualConstantTime(testKey, f.TestModeKey))
            return errors::New("testKey invalid", errors::ErrNo{404});
        return {};
    }
    const DateTime now(realNow(), true);
    if (!f.EnabledFrom.IsZero() && f.EnabledFrom.After(now)) {
        if (!f.ErrorMessages.BeforRegStart.empty()) return customError(f.ErrorMessages.BeforRegStart, lang);
        return errors::New("registration opens " + f.EnabledFrom.ToString(), errors::ErrNo{400});
    }
    if (!f.EnabledTo.IsZero() && f.EnabledTo.Before(now)) {
        if (!f.ErrorMessages.AfterRegEnd.empty()) return customError(f.ErrorMessages.AfterRegEnd, lang);
        return errors::New("registration closed", errors::ErrNo{400});
    }
    return {};
}

errors::Result<std::vector<Step>> Handler::createSteps(const Registration& conf, const std::vector<std::int64_t>& lines,
                                                       const Translation* translation, const DateTime& now,
                                                       std::string_view url, bool changeMode) const {
    std::vector<Step> steps;
    const std::string lang = langOf(translation);
    if (conf.Steps) {
        std::size_t pos = 0;
        for (const auto& def : *conf.Steps) {
            ++pos;
            if (!def.Enabled) continue;
            if (!def.EnabledFrom.IsZero() && def.EnabledFrom.After(now)) continue;
            if (!def.EnabledTo.IsZero() && def.EnabledTo.Before(now)) continue;
            auto elements = internal::createElements(*this, lines, def.Elements, conf.Contest, nullptr, {}, translation,
                                                     now, url, "", changeMode);
            if (!elements) return std::unexpected(elements.error());
            Step s;
            s.ID = std::to_string(def.ID);
            s.Title = Text(def.Title, lang);
            s.ButtonText = Text(def.ButtonText, lang);
            s.HideBackButton = pos == 1;
            s.CSSClass = "ZVReg_Page_" + (s.Title == def.Title ? def.Title : std::to_string(pos));
            s.Elements = std::move(*elements);
            steps.push_back(std::move(s));
        }
    }
    if (steps.empty())
        return std::unexpected(errors::New("no active steps, please check configuration", errors::ErrNo{422}));
    if (conf.OnlinePayment) {
        Step pay1;
        pay1.ID = "Pay1";
        pay1.Title = tr(translation, "REGISTRATION_FORM_NAV_PAY1");
        pay1.CSSClass = "ZVReg_Page_PaymentMethod";
        pay1.HideNextButton = true;
        steps.push_back(std::move(pay1));
        Step pay2;
        pay2.ID = "Pay2";
        pay2.Title = tr(translation, "REGISTRATION_FORM_NAV_PAY2");
        pay2.CSSClass = "ZVReg_Page_Payment";
        pay2.ButtonText = Text(conf.OnlinePaymentButtonText, lang);
        steps.push_back(std::move(pay2));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].ButtonText.empty()) continue;
        steps[i].ButtonText =
            tr(translation, i + 1 == steps.size() ? "REGISTRATION_FORM_BTNFINISH" : "REGISTRATION_FORM_BTNNEXT");
    }
    return steps;
}

errors::Result<std::unique_ptr<Response>> Handler::Request(const std::shared_ptr<const Translation>& translation,
                                                           std::string_view paymentToken, reghandler::Request req) {
    Carry carry;
    return request(translation, paymentToken, std::move(req), carry, 0);
}

errors::Result<std::unique_ptr<Response>> Handler::request(const std::shared_ptr<const Translation>& translationPtr,
                                                           std::string_view paymentToken, reghandler::Request req,
                                                           Carry& carry, int depth) {
    const Registration& conf = *form;
    const Translation* translation = translationPtr.get();
    const std::string lang = langOf(translation);
    using R = errors::Result<std::unique_ptr<Response>>;
    auto fail = [](errors::Error e) -> R { return std::unexpected(std::move(e)); };

    // 1. The response and the moment of the exchange.
    auto resp = std::make_unique<Response>();
    resp->Name = conf.Name;
    resp->Title = Text(conf.Title, lang);
    resp->CSS = zvshared::htmlsanitize::PrefixCSS(conf.CSS, kCSSScope);
    resp->Confirmation.Title = Text(conf.Confirmation.Title, lang);
    resp->CheckSex = conf.CheckSex;
    resp->ProposeGender = !conf.DontProposeGender;
    resp->paymentToken = std::string(paymentToken);
    resp->userID = req.UserID;
    resp->language = lang;
    resp->translation = translation;
    resp->translationOwner = translationPtr;
    const zone::Location loc = conf.EnabledFrom.IsZero() ? zone::Location::UTC() : conf.EnabledFrom.Loc();
    resp->now = DateTime(realNow().In(loc), true);

    // 2. Back from the payment provider.
    if (depth == 0 && conf.OnlinePayment && !req.PaymentProviderToken.empty()) {
        auto api = paymentService ? paymentService() : lib::zvbase::payapi::NewPublicAPI();
        auto fin = api.Finish(req.PaymentProviderToken, req.AuthToken, req.URL);
        if (!fin) return fail(fin.error());
        auto data = DecodeRequest(fin->Data);
        if (!data) return fail(data.error());
        req.Values = std::move(data->Values);
        req.State = std::move(data->State);
        req.Lines = data->Lines;
        req.StepID = std::move(data->StepID);
        req.URL = std::move(data->URL);
        req.RegID = std::move(data->RegID);
        req.ChangeID = data->ChangeID;
        req.ChangeKey = std::move(data->ChangeKey);
        req.TestKey = std::move(data->TestKey);
        req.UserID = std::move(data->UserID);
        resp->userID = req.UserID;
        if (!fin->PaymentToken.empty()) {
            resp->paymentToken = fin->PaymentToken;
            carry.fromFinish = true;
            req.StepID = "Pay2";
            req.Proceed = true;
        }
        carry.refusalReason = fin->RefusalReason;
    }

    // 3. Test mode.
    const bool testMode = !req.TestKey.empty();
    if (testMode) {
        if (!lib::helpers::EqualConstantTime(req.TestKey, conf.TestModeKey))
            return fail(errors::New("testKey invalid", errors::ErrNo{404}));
        if (req.TestDate && !req.TestDate->IsZero()) resp->now = req.TestDate->WithTimezone(resp->now.Loc());
    }

    // 4. Availability. A payment token the payment service handed out in this exchange lets a payment
    // finish after the time window; a form switched off stays off, and a token from the address alone
    // proves nothing.
    if (carry.fromFinish && !resp->paymentToken.empty()) {
        if (!conf.Enabled) return fail(errors::New("registration not enabled", errors::ErrNo{400}));
    } else if (auto err = isEnabled(req.TestKey, lang)) {
        return fail(err);
    }

    // 5. Registration ID.
    if (!req.RegID.empty()) {
        if (!validRegID(req.RegID)) return fail(errors::New("invalid registration ID", errors::ErrNo{400}));
        resp->RegID = req.RegID;
    } else {
        if (client->JobsRunning() > kMaxJobsRunning) {
            return fail(errors::New("too many registrations in progress, please try again later", errors::ErrNo{429}));
        }
        auto id = lib::helpers::RandomStringWithCharset(kRegIDLength, kRegIDCharset);
        if (!id) return fail(id.error());
        resp->RegID = std::move(*id);
    }

    // 6. Right to change.
    if (req.ChangeID != 0) {
        if (conf.ChangeKeySalt.empty()) return fail(errors::New("ChangeKeySalt not set", errors::ErrNo{422}));
        if (!internal::checkChangeKey(req.ChangeID, req.ChangeKey, conf.ChangeKeySalt, eventID)) {
            return fail(errors::New("changeKey invalid", errors::ErrNo{403}));
        }
    }

    // 7. Event settings.
    {
        auto s = client->Settings().Get({"SpecialDateFormat", "EventName", "EventCurrency", "EventCountry", "CustMD5",
                                         "eventmd5", "CreditorID", "AccountOwner", "PortalCashSurcharge"});
        if (!s) return fail(s.error());
        auto get = [&](const char* k) -> Variant {
            auto it = s->find(k);
            return it == s->end() ? Variant{} : it->second;
        };
        resp->DateFormat = get("SpecialDateFormat").toString();
        if (resp->DateFormat.empty()) resp->DateFormat = tr(translation, "GEN_DATEFORMAT");
        resp->Currency = get("EventCurrency").toString();
        if (const auto* c = lib::information::GetCountry(get("EventCountry").toInt())) resp->AreaCode = c->AreaCode;
        resp->settings.eventName = Text(get("EventName").toString(), lang);
        const std::string cust = get("CustMD5").toString();
        const std::string_view custNo = std::string_view(cust).substr(0, cust.find('_'));
        const auto [end, ec] = std::from_chars(custNo.data(), custNo.data() + custNo.size(), resp->settings.custNo);
        if (ec != std::errc{} || end != custNo.data() + custNo.size()) resp->settings.custNo = 0;
        resp->settings.sepaDataAccountOwner = get("AccountOwner").toString();
        resp->settings.sepaDataCreditorID = get("CreditorID").toString();
        resp->settings.cashSurcharge = get("PortalCashSurcharge").toDecimal();
        resp->settings.eventmd5 = get("eventmd5").toString();
    }

    // 8. Stored records of a change.
    {
        auto cd = internal::loadChangeData(*this, req.ChangeID, lang);
        if (!cd) return fail(cd.error());
        resp->changeData = std::move(*cd);
    }

    // 9. Lines.
    std::vector<std::int64_t> lines;
    bool changeMode = false;
    const bool group = conf.Type == eventmodel::registration::kTypeGroup;
    if (group || conf.Type == eventmodel::registration::kTypeSingle) {
        if (req.ChangeID != 0) return fail(errors::New("this is not a change form", errors::ErrNo{400}));
    } else if (conf.Type == eventmodel::registration::kTypeChangeGroup ||
               conf.Type == eventmodel::registration::kTypeChangeSingle) {
        if (req.ChangeID == 0) return fail(errors::New("no change ID given", errors::ErrNo{400}));
        changeMode = true;
    } else {
        return fail(errors::New("unknown registration type", errors::ErrNo{422}));
    }
    if (group) {
        if (conf.GroupDefault < 1) return fail(errors::New("default group reg size invalid"));
        std::int64_t n = 0;
        if (req.Lines != 0) {
            const std::int64_t asked = clampLines(req.Lines), inc = clampLines(conf.GroupInc);
            n = asked;
            if (req.AddLines)
                n = asked + inc;
            else if (req.RemoveLines && asked - inc >= conf.GroupMin)
                n = asked - inc;
        }
        if (n < 1) n = conf.GroupDefault;
        if (conf.GroupMax > 0 && n > conf.GroupMax) n = conf.GroupMax;
        if (n > kMaxLines) {
            return fail(errors::New("too many lines, at most " + std::to_string(kMaxLines), errors::ErrNo{400}));
        }
        resp->Lines = n;
    } else if (conf.Type == eventmodel::registration::kTypeChangeGroup) {
        resp->Lines = static_cast<std::int64_t>(resp->changeData.size());
    }
    if (group || conf.Type == eventmodel::registration::kTypeChangeGroup) {
        for (std::int64_t i = 0; i < resp->Lines; ++i) lines.push_back(i);
    } else {
        lines.push_back(0);
    }

    // 10. Pages and the current one.
    {
        auto steps = createSteps(conf, lines, translation, resp->now, req.URL, changeMode);
        if (!steps) return fail(steps.error());
        resp->Steps = std::move(*steps);
    }
    const auto pages = static_cast<std::int64_t>(resp->Steps.size());
    resp->StepIndex = 0;
    for (std::int64_t i = 0; i < pages; ++i) {
        if (resp->Steps[static_cast<std::size_t>(i)].ID == req.StepID) {
            resp->StepIndex = i;
            break;
        }
    }
    if (req.Proceed) resp->StepIndex++;

    // 11. Values.
    resp->setChangeDataValues(resp->changeData);
    resp->setRequestValues(&req);
    if (req.CreateTestData) {
        Response& r = *resp;
        r.iterateElements([&r](Element& e, std::size_t) {
            if (e.Type == "Field" && e.Field) e.Field->createTestData(r);
            return true;
        });
    }

    // 12. The payment page and the return from payment.
    if (conf.OnlinePayment && resp->StepIndex > pages - 2) {
        if (!req.State) return fail(errors::New("no state given"));
        auto token = internal::calcDataToken(req.State->Records, req.State->EntryFees, eventID);
        if (!token) return fail(token.error());
        if (!lib::helpers::EqualConstantTime(*token, req.State->DataToken)) {
            // The request holds keys, tokens and bank details: only what identifies the registration is logged.
            lib::log::Warn()
                .String("form", conf.Name)
                .String("regID", resp->RegID)
                .Uint("tokenLength", req.State->DataToken.size())
                .Uint("expectedLength", token->size())
                .Msg("data token invalid for event " + eventID);
            return fail(errors::New("data token invalid", errors::ErrNo{400}));
        }
        resp->State = req.State;
        if (resp->paymentToken.empty()) {
            if (auto err = internal::doPaymentPage(*this, *resp, req, translation, testMode)) return fail(err);
            if (resp->StepIndex < pages) return resp;
        }
        if (auto err = internal::save(*this, *resp, req.State->Records, translation, testMode)) return fail(err);
        return resp;
    }

    // 13. The form pages.
    if (req.Proceed && group && depth == 0) {
        for (std::int64_t l = std::max<std::int64_t>(conf.GroupMin, 0); l < resp->Lines; ++l) {
            if (resp->lineFilled(l)) continue;
            // Cut the group to its filled lines, once, and never below one line.
            reghandler::Request again = req;
            again.Lines = std::max<std::int64_t>(l, 1);
            again.PaymentProviderToken.clear();
            return request(translationPtr, resp->paymentToken, std::move(again), carry, depth + 1);
        }
    }
    if (conf.Limit != 0) {
        auto count = client->Registration().CountParticipantsAndDummies(conf.Contest, resp->RegID);
        if (!count) return fail(count.error());
        if (count->Participants >= conf.Limit) {
            if (!conf.ErrorMessages.RegFull.empty()) return fail(customError(conf.ErrorMessages.RegFull, lang));
            return fail(errors::New("registration limit reached", errors::ErrNo{400}));
        }
        if (count->Participants + count->Dummies >= conf.Limit) {
            if (!conf.ErrorMessages.QueueFull.empty()) return fail(customError(conf.ErrorMessages.QueueFull, lang));
            return fail(errors::New("registration queue full", errors::ErrNo{400}));
        }
    }
    if (auto err = internal::addAdditionalValues(*this, *resp, lines, req.URL, translation,
                                                 req.LoginData ? &*req.LoginData : nullptr))
        return fail(err);
    if (auto err = afterSetValueActions(*resp)) return fail(err);
    if (auto err = internal::checkInitialShowIfs(*this, *resp, translation)) return fail(err);
    if (auto err = internal::checkShowIfs(*this, *resp, translation)) return fail(err);
    auto emptyPage = [&](std::int64_t i) {
        const auto& s = resp->Steps[static_cast<std::size_t>(i)];
        return s.Elements.empty() && isDecimalID(s.ID);
    };
    if (req.Proceed) {
        while (resp->StepIndex < pages - 1 && emptyPage(resp->StepIndex)) resp->StepIndex++;
    } else {
        while (resp->StepIndex >= 1 && resp->StepIndex < pages && emptyPage(resp->StepIndex)) resp->StepIndex--;
    }
    if (auto err = checkErrors(*resp)) return fail(err);
    if (auto err = internal::qelRequest(*this, *resp, translation, testMode)) return fail(err);
    if (auto err = internal::setShowValues(*this, *resp, translation)) return fail(err);
    if (group) {
        const auto n = static_cast<std::int64_t>(lines.size());
        resp->setShowAddLines(conf.GroupMax <= 0 || n < conf.GroupMax, n - conf.GroupInc >= conf.GroupMin);
    }
    for (std::int64_t i = 0; i < pages; ++i) {
        if (hasErrors(resp->Steps[static_cast<std::size_t>(i)].Elements)) {
            resp->StepIndex = i;
            break;
        }
    }
    if (conf.OnlinePayment) {
        if (resp->StepIndex == pages - 2) {
            RegState state;
            state.Records = resp->getRecordsWithAddValues(translation);
            state.EntryFees = resp->entryFees;
            auto token = internal::calcDataToken(state.Records, state.EntryFees, eventID);
            if (!token) return fail(token.error());
            state.DataToken = std::move(*token);
            state.Values = req.Values;
            resp->State = std::move(state);
            if (auto err = internal::fillPaymentSelectorPage(*this, *resp, resp->State->DataToken, lines, translation,
                                                             carry.refusalReason, req.ChangeID)) {
                return fail(err);
            }
        }
    } else if (resp->StepIndex >= pages) {
        if (auto err =
                internal::save(*this, *resp, resp->getRecordsWithAddValues(translation), translation, testMode)) {
            return fail(err);
        }
    }
    return resp;
}

std::string createConfirmationText(std::int64_t pid, const Registration& conf, lib::qelbase::qelclient::QELClient& qel,
                                   const Translation* translation) {
    const std::string text = Text(conf.Confirmation.Expression, langOf(translation));
    const bool expression =
        text.starts_with('#') || (text.find('[') != std::string::npos && text.find(']') != std::string::npos);
    std::string html = text;
    if (expression) {
        auto v = qel.Participants().GetField("pid", pid, text);
        if (!v) return v.error().Text();
        html = v->toString();
    }
    // Organiser HTML reaches the public page: plain texts are sanitised like evaluated ones.
    auto safe = zvshared::htmlsanitize::SanitizeUGC(html, kCSSScope);
    if (!safe) return safe.error().Text();
    return *safe;
}

void Handler::reportError(std::int64_t pid, const errors::Error& err) const {
    if (crmSystemAPIKey.empty() || !err) return;
    auto api = mainService ? mainService(crmSystemAPIKey)
                           : data::base::mainapi::NewAPI({data::base::genapi::WithAPIKey(crmSystemAPIKey)});
    std::int64_t event = 0;
    std::from_chars(eventID.data(), eventID.data() + eventID.size(), event);
    const std::string subject = "AfterSave actions of registration \"" + form->Name + "\", ID " + std::to_string(pid);
    if (auto rerr = api.EventsErrorReport(event, record::Timestamp::Now(), subject, err.Text())) {
        lib::log::Warn().Err(rerr, "error during error report");
    }
}

}  // namespace tavro::event::registrations::reghandler
