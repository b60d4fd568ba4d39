// The registration job on the event server: the expressions of every exchange (validation rules,
// uniqueness counts, display expressions, entry fees) as a test job, and the final save job.
#include <algorithm>
#include <map>
#include <thread>

#include "eventmodel/variant/compare.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace tavro::event::registrations::reghandler::internal {

namespace {

std::string tr(const Translation* t, std::string_view key) { return t ? t->GetItem(key) : std::string(); }
std::string langOf(const Translation* t) { return t ? t->Name() : std::string(); }

std::string doubleQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

std::int64_t changeInt(const Response& resp, std::size_t line, std::string_view name) {
    if (line >= resp.changeData.size()) return 0;
    const auto& rec = resp.changeData[line];
    auto it = rec.find(std::string(name));
    return it == rec.end() ? 0 : it->second.toInt();
}

}  // namespace

std::int64_t linePID(const Response& resp, std::size_t line) { return changeInt(resp, line, "ID"); }

void addCheck(CheckLists& lists, std::int64_t line, std::string expression, std::function<void(const Variant&)> cb) {
    if (line < 0) return;
    const auto idx = static_cast<std::size_t>(line);
    if (lists.size() <= idx) lists.resize(idx + 1);
    lists[idx].push_back({std::move(expression), std::move(cb)});
}

errors::Result<std::vector<eventmodel::RegistrationRequestResponseRecord>> doExpressionChecks(
    const Handler& h, Response& resp, const CheckLists& checks, const Translation* translation, bool storedOnly) {
    auto records = resp.getRecordsWithAddValues(translation);
    std::vector<eventmodel::RegistrationRequestRecord> sent;
    sent.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        eventmodel::RegistrationRequestRecord r;
        r.PID = linePID(resp, i);
        if (!storedOnly) r.Record = std::move(records[i]);
        if (i < checks.size() && !checks[i].empty()) {
            r.Expressions.emplace();
            r.Expressions->reserve(checks[i].size());
            for (const auto& c : checks[i]) r.Expressions->push_back(c.Expression);
        }
        sent.push_back(std::move(r));
    }
    auto answer = h.client->Registration().Request(resp.RegID, "", "", "", sent, false);
    if (!answer) return std::unexpected(answer.error());
    std::vector<eventmodel::RegistrationRequestResponseRecord> out =
        answer->Records ? std::move(*answer->Records) : std::vector<eventmodel::RegistrationRequestResponseRecord>{};
    const Variant none;
    for (std::size_t k = 0; k < out.size() && k < checks.size(); ++k) {
        for (const auto& c : checks[k]) {
            if (!c.Callback) continue;
            const Variant* v = &none;
            if (out[k].Expressions) {
                if (auto it = out[k].Expressions->find(c.Expression); it != out[k].Expressions->end()) v = &it->second;
            }
            c.Callback(*v);
        }
    }
    return out;
}

errors::Error qelRequest(const Handler& h, Response& resp, const Translation* translation, bool) {
    const Registration& conf = *h.form;
    const std::string lang = langOf(translation);
    CheckLists checks;
    std::map<std::string, std::vector<Variant>, std::less<>> regValues;  // REG: values met per field definition
    const std::string uniqueMsg = tr(translation, "REG_MSG23");

    resp.iterateElements([&](Element& e, std::size_t page) {
        const auto pageIndex = static_cast<std::int64_t>(page);
        Element* el = &e;
        const std::int64_t first = e.RecordIndexes.empty() ? -1 : e.RecordIndexes.front();
        if (pageIndex < resp.StepIndex && e.source) {
            if (e.source->ValidationRules) {
                for (const auto& rule : *e.source->ValidationRules) {
                    std::string msg = rule.Msg.empty() ? tr(translation, "REGISTRATION_FORM_ERROR6")
                                                       : lib::helpers::Text(rule.Msg, lang);
                    addCheck(checks, first, rule.Rule, [el, msg = std::move(msg)](const Variant& v) {
                        if (!v.toBool()) addError(*el, msg);
                    });
                }
            }
            if (e.Type == "Field" && e.Field && e.source->Field && !variantIsEmpty(e.Field->Value)) {
                const std::string& unique = e.source->Field->Unique;
                const std::string value = doubleQuotes(e.Field->Value.toString());
                auto countCheck = [&](std::int64_t line, const std::string& filter) {
                    const std::int64_t pid = linePID(resp, static_cast<std::size_t>(line));
                    std::string expr =
                        "DCountValue(\"[" + e.Field->Name + "]\"; \"" + value + "\"; \"" + filter + "\"; true)";
                    addCheck(checks, line, std::move(expr), [el, pid, &uniqueMsg](const Variant& v) {
                        if (v.toInt() > (pid == 0 ? 1 : 0)) addError(*el, uniqueMsg);
                    });
                };
                if (unique == "GLOBAL") {
                    if (first >= 0) {
                        countCheck(first, "([ID]=0 OR [ID]<>" +
                                              std::to_string(linePID(resp, static_cast<std::size_t>(first))) + ")");
                    }
                } else if (unique == "CONTEST") {
                    for (auto line : e.RecordIndexes) {
                        if (line < 0) continue;
                        std::int64_t contest = 0;
                        if (auto [v, ok] = resp.getValue("Contest", line); ok)
                            contest = v.toInt();
                        else if (conf.Contest != 0)
                            contest = conf.Contest;
                        else
                            contest = changeInt(resp, static_cast<std::size_t>(line), "Contest");
                        countCheck(line, "[Contest]=" + std::to_string(contest) + " AND ([ID]=0 OR [ID]<>" +
                                             std::to_string(linePID(resp, static_cast<std::size_t>(line))) + ")");
                    }
                } else if (unique == "REG") {
                    auto& met = regValues[e.source->Field->Name];
                    for (const auto& v : met) {
                        if (eventmodel::variant::Equals(v, e.Field->Value, false)) {
                            addError(e, tr(translation, "REG_MSG24"));
                            break;
                        }
                    }
                    met.push_back(e.Field->Value);
                }
            }
        }
        if (pageIndex <= resp.StepIndex && e.Type == "Expression" && e.source && e.source->Field) {
            addCheck(checks, first, e.source->Field->Name, [el, lang](const Variant& v) {
                std::string text = v.toString();
                if (v.getType() == eventmodel::variant::kTypeString) text = lib::helpers::Text(text, lang);
                auto html = zvshared::htmlsanitize::SanitizeUGCCached(text, kCSSScope);
                el->ShowValue = record::RawJSON::Text(html ? *html : std::string());
            });
        }
        return true;
    });

    auto answer = doExpressionChecks(h, resp, checks, translation, false);
    if (!answer) return answer.error();
    resp.entryFees.clear();
    resp.entryFees.reserve(answer->size());
    for (auto& r : *answer)
        resp.entryFees.push_back(r.EntryFees ? std::move(*r.EntryFees) : std::vector<EntryFeeItem>{});
    if (conf.CheckDuplicate) {
        for (std::size_t i = 0; i < answer->size(); ++i) {
            if (!(*answer)[i].HasDuplicate) continue;
            lib::log::Info().EventID(h.eventID).Msgf(
                "registration \"%s\": participant %d of the registration is registered already (same name, "
                "contest and date of birth)",
                h.form->Name, static_cast<std::int64_t>(i) + 1);
            if (auto* e = resp.getElement("LastName", static_cast<std::int64_t>(i))) {
                addError(*e, tr(translation, "REGISTRATION_FORM_ERROR10"));
            }
        }
    }
    return {};
}

errors::Error save(const Handler& h, Response& resp, const std::vector<VariantMap>& records,
                   const Translation* translation, bool testMode) {
    std::vector<eventmodel::RegistrationRequestRecord> sent;
    sent.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        sent.push_back({.PID = linePID(resp, i), .Record = records[i], .Expressions = std::vector<std::string>{"ID"}});
    }
    const std::string dataToken = resp.State ? resp.State->DataToken : std::string();
    const std::string paymentToken = testMode ? std::string() : resp.paymentToken;
    auto answer = h.client->Registration().Request(resp.RegID, dataToken, paymentToken, h.form->Name, sent, true);
    if (!answer) return answer.error();
    // Without a participant the registration cannot be confirmed: the browser may send it again.
    if (!answer->Records || answer->Records->empty()) {
        return errors::New("the event server answered the save without participants");
    }
    for (const auto& r : *answer->Records) {
        std::int64_t id = 0;
        if (r.Expressions) {
            if (auto it = r.Expressions->find("ID"); it != r.Expressions->end()) id = it->second.toInt();
        }
        resp.Confirmation.IDs.push_back(id);
    }
    const std::int64_t first = resp.Confirmation.IDs.front();
    resp.Confirmation.Text = createConfirmationText(first, *h.form, *h.client, translation);
    resp.StepIndex = static_cast<std::int64_t>(resp.Steps.size());
    if (auto err = afterSaveActions(h, resp, resp.Confirmation.IDs, !resp.changeData.empty(), answer->PaymentTerms,
                                    translation)) {
        afterSaveFailed(h, resp, first, err);
    }
    return {};
}

void afterSaveFailed(const Handler& h, Response& resp, std::int64_t pid, const errors::Error& err) {
    resp.Confirmation.Errors.push_back(err.Text());
    std::thread([task = h, pid, err] { task.reportError(pid, err); }).detach();
}

}  // namespace tavro::event::registrations::reghandler::internal
