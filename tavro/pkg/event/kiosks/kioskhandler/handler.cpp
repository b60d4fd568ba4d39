// The request cycle: search, the step walk with its checks, filling the current step, saving and the
// after-save actions.
#include <algorithm>
#include <utility>

#include "eventmodel/contest.h"
#include "eventmodel/date/date.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/utf8/utf8.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/kiosks/kioskhandler/internal/text.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::kiosks::kioskhandler {

namespace kiosk = eventmodel::kiosk;
namespace variant = eventmodel::variant;
using lib::helpers::ExpressionString;

namespace {

using internal::Lower;
using record::EqualFoldASCII;

const Variant& valueOf(const VariantMap& data, const std::string& field) {
    static const Variant kNone;
    const auto it = data.find(field);
    return it == data.end() ? kNone : it->second;
}

// The words of a search text: split at every blank, empty ones dropped.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto blank = text.find(' ');
        if (blank != 0) out.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return out;
}

std::string replaceX(std::string text, std::int64_t n) {
    const auto at = text.find("[x]");
    if (at != std::string::npos) text.replace(at, 3, std::to_string(n));
    return text;
}

bool isCountry(const EditField& e) {
    return e.Type == kTypeCountry || EqualFoldASCII(e.Field, "nation") || EqualFoldASCII(e.Field, "country");
}

// The step's display fields whose Value is an expression of the participant.
bool isDataDisplay(const kiosk::DisplayField& d) {
    return d.Type == "link" || d.Type == "field" || d.Type == "datadependentimage";
}

// The certificates feature makes the PDFs, the e-mail templates feature sends the messages.
class FeatureDocumentsView final : public Documents {
public:
    FeatureDocumentsView(std::shared_ptr<certificates::Command> c, std::shared_ptr<emailtemplates::Command> e)
        : certificates_(std::move(c)), emailTemplates_(std::move(e)) {}
    errors::Result<std::string> CertificatePDF(std::string_view name, std::int64_t pid,
                                               const std::shared_ptr<const Translation>& translation) override {
        if (!certificates_) return std::unexpected(errors::New("certificates not available", errors::ErrNo{501}));
        return certificates_->CreatePDF(name, "pid", pid, translation);
    }
    errors::Error SendTemplate(std::string_view name, const std::shared_ptr<const Translation>& translation,
                               std::string_view filter, std::string_view description) override {
        if (!emailTemplates_) return errors::New("email templates not available", errors::ErrNo{501});
        auto t = emailTemplates_->Get(name);
        if (!t) return t.error();
        if (!translation) return errors::New("no translation for sending messages");
        return emailTemplates_->Send(*t, filter, 1, translation, "", description);
    }

private:
    std::shared_ptr<certificates::Command> certificates_;
    std::shared_ptr<emailtemplates::Command> emailTemplates_;
};

}  // namespace

std::shared_ptr<Documents> FeatureDocuments(std::shared_ptr<certificates::Command> certificates,
                                            std::shared_ptr<emailtemplates::Command> emailTemplates) {
    return std::make_shared<FeatureDocumentsView>(std::move(certificates), std::move(emailTemplates));
}

errors::Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<const Kiosk> kiosk,
                                                    std::shared_ptr<lib::qelbase::qelclient::QELClient> client,
                                                    std::shared_ptr<pictures::Command> pictures,
                                                    std::shared_ptr<certificates::Command> certificates,
                                                    std::shared_ptr<emailtemplates::Command> emailTemplates,
                                                    std::shared_ptr<const Translation> translation,
                                                    std::optional<eventmodel::zone::Time> now) {
    const auto notFound = [](const char* text) { return std::unexpected(errors::New(text, errors::ErrNo{404})); };
    if (!kiosk->Enabled) return notFound("kiosk not enabled");
    const kiosk::DateTime at(now.value_or(eventmodel::zone::Time::Now()), true);
    if (!kiosk->EnabledFrom.IsZero() && kiosk->EnabledFrom.After(at)) return notFound("kiosk not yet enabled");
    if (!kiosk->EnabledTo.IsZero() && kiosk->EnabledTo.Before(at)) return notFound("kiosk not available anymore");
    const bool edits = kiosk->Steps && std::ranges::any_of(*kiosk->Steps, [](const kiosk::Step& s) {
                           return s.EditFields && !s.EditFields->empty();
                       });
    if (edits) {
        auto online = client->IsPublicServer();
        if (!online) return std::unexpected(online.error());
        if (*online) {
            auto out = client->Synchronization().IsCheckedOut();
            if (!out) return std::unexpected(out.error());
            if (*out) return notFound("event is checked out, kiosk not available");
        }
    }
    auto h = std::make_shared<Handler>();
    h->kiosk = std::move(kiosk);
    h->client = std::move(client);
    h->pictures = std::move(pictures);
    h->documents = FeatureDocuments(std::move(certificates), std::move(emailTemplates));
    h->translation = std::move(translation);
    return h;
}

// ---- search ----

errors::Result<std::vector<std::vector<Variant>>> Handler::Search(std::string_view text) const {
    const kiosk::Step* step = nullptr;
    if (kiosk->Steps) {
        for (const auto& s : *kiosk->Steps) {
            if (s.Type == kiosk::kStepSearch) {
                step = &s;
                break;
            }
        }
    }
    if (!step) return std::unexpected(errors::New("No search step found"));
    static const std::vector<kiosk::SearchField> kNone;
    const auto& fields = step->SearchFields ? *step->SearchFields : kNone;

    std::vector<std::string> parts;
    if (auto filter = SearchFilter(*step); filter && !filter->empty()) parts.push_back("(" + *filter + ")");
    std::string weights;
    const auto ws = words(text);
    for (const auto word : ws) {
        const std::string quoted = ExpressionString(word);
        std::string part;
        for (std::size_t k = 0; k < fields.size(); ++k) {
            const auto& f = fields[k];
            if (f.Function == kiosk::kShowOnly) continue;
            if (!part.empty()) part += " OR ";
            part += "match([" + f.Field + "];" + quoted + ")";
            if (!weights.empty()) weights += '+';
            weights += "if([" + f.Field + "]=" + quoted + ";" + std::to_string(fields.size() - k) + ";0)";
        }
        if (!part.empty()) parts.push_back("(" + part + ")");
    }
    std::string filter;
    for (const auto& p : parts) {
        if (!filter.empty()) filter += " AND ";
        filter += p;
    }
    std::vector<std::string> columns{"ID"};
    for (const auto& f : fields) {
        if (f.Function != kiosk::kSearchOnly) columns.push_back(f.Field);
    }
    return client->Data().Get(columns, filter, {}, {weights + " DESC", "Bib"}, 0, kSearchLimit, "", {});
}

// ---- the exchange ----

errors::Result<Response> Handler::Request(const kioskhandler::Request& req) const {
    const std::int64_t steps = kiosk->Steps ? static_cast<std::int64_t>(kiosk->Steps->size()) : 0;
    if (req.Step < 0 || req.Step > steps) return std::unexpected(errors::New("step not found", errors::ErrNo{400}));
    auto screen = checkEntries(req.PartID, req.Step, req.Data);
    if (!screen) return screen;
    if (screen->CurrStep == static_cast<std::int64_t>(screen->Steps.size())) {
        auto printed = saveEntries(req.PartID, req.Data, *screen);
        if (!printed) return std::unexpected(printed.error());
        screen = checkEntries(0, 0, {});
        if (!screen) return screen;
        if (!printed->empty()) screen->PrintActions = std::move(*printed);
        screen->saved = true;
    }
    if (screen->CurrStep < static_cast<std::int64_t>(screen->Steps.size())) {
        const std::string format =
            screen->SpecialDateFormat.empty() ? text("GEN_DATEFORMAT") : screen->SpecialDateFormat;
        const std::string layout = lib::helpers::GetLayoutDateFormat(format);
        if (auto err = setFieldValues(req.PartID, layout, screen->Steps[static_cast<std::size_t>(screen->CurrStep)])) {
            return std::unexpected(err);
        }
    }
    return screen;
}

errors::Result<Response> Handler::checkEntries(std::int64_t pid, std::int64_t step, const VariantMap& data) const {
    auto screen = createResponse();
    if (!screen) return screen;
    auto& steps = screen->Steps;
    const auto n = static_cast<std::int64_t>(steps.size());

    std::vector<std::size_t> hidden;
    for (std::int64_t i = 0; i < n; ++i) {
        Step& s = steps[static_cast<std::size_t>(i)];
        if (s.onlyShowIf.empty()) continue;
        auto shown = checkEntriesValidation(pid, hidden, s.onlyShowIf, std::min(i, step) - 1, data, true);
        if (!shown) return std::unexpected(shown.error());
        if (!*shown) {
            s.Hide = true;
            hidden.push_back(static_cast<std::size_t>(i));
        }
    }

    for (std::int64_t k = 0; k < n; ++k) {
        Step& s = steps[static_cast<std::size_t>(k)];
        if (s.Hide) {
            if (k == step) step = k + 1;
        } else {
            if (k >= step) break;
            bool failed = false;
            for (EditField& e : s.EditFields) {
                const Variant& value = valueOf(data, e.Field);
                const std::string valueText = variant::ToString(value);
                if (e.Mandatory && (e.Type == kTypeYesNo ? !variant::ToBool(value) : valueText.empty())) {
                    e.Error = text("KIO_ERROR6");
                }
                if (e.MinLen != 0 || e.MaxLen != 0) {
                    const auto chars = static_cast<std::int64_t>(lib::utf8::Count(valueText));
                    if (chars < e.MinLen) e.Error = replaceX(text("KIO_ERROR4"), e.MinLen);
                    if (e.MaxLen > 0 && chars > e.MaxLen) e.Error = replaceX(text("KIO_ERROR5"), e.MaxLen);
                }
                const std::string name = Lower(e.Field);
                errors::Result<std::string> msg;
                if (name == "bib") {
                    msg = checkEntriesBib(value, pid, data);
                } else if (name == "transponder1" || name == "transponder2" || e.Type == kTypeTransponder) {
                    msg = checkEntriesTransponder(value, pid);
                } else if (name == "email" || e.Type == kTypeEmail) {
                    if (!valueText.empty() && !lib::helpers::IsEmailValid(valueText)) msg = "Email invalid";
                }
                if (!msg) return std::unexpected(msg.error());
                if (!msg->empty()) e.Error = std::move(*msg);
                if (!e.validationRule.empty()) {
                    // A rule whose answer holds nothing counts as not met.
                    auto ok = checkEntriesValidation(pid, hidden, e.validationRule, k, data, false);
                    if (!ok) return std::unexpected(ok.error());
                    if (!*ok) e.Error = e.validationMsg.empty() ? "validation failed" : e.validationMsg;
                }
                failed = failed || !e.Error.empty();
            }
            if (failed) break;
        }
        screen->CurrStep = k + 1;
    }
    return screen;
}

errors::Result<bool> Handler::checkEntriesValidation(std::int64_t pid, const std::vector<std::size_t>& hidden,
                                                     const std::string& expression, std::int64_t lastStep,
                                                     const VariantMap& data, bool emptyAnswer) const {
    if (pid == 0) return false;
    VariantMap changes;
    if (kiosk->Steps) {
        for (std::int64_t i = 0; i <= lastStep && i < static_cast<std::int64_t>(kiosk->Steps->size()); ++i) {
            if (std::ranges::find(hidden, static_cast<std::size_t>(i)) != hidden.end()) continue;
            const auto& fields = (*kiosk->Steps)[static_cast<std::size_t>(i)].EditFields;
            if (!fields) continue;
            for (const auto& f : *fields) changes[f.Field] = valueOf(data, f.Field);
        }
    }
    auto answer = changes.empty() ? client->Participants().GetFields("pid", pid, {expression})
                                  : client->Participants().GetFieldsWithChanges("pid", pid, {expression}, changes);
    if (!answer) return std::unexpected(answer.error());
    if (answer->empty()) return emptyAnswer;
    const auto it = answer->find(expression);
    return variant::ToBool(it != answer->end() ? it->second : answer->begin()->second);
}

errors::Result<std::string> Handler::checkEntriesBib(const Variant& value, std::int64_t pid,
                                                     const VariantMap& data) const {
    const std::int64_t bib = variant::ToInt(value);
    if (bib < kMinBib || bib > kMaxBib) return std::string("Bib invalid");
    auto holder = client->Participants().GetFields("bib", bib, {"ID"});
    if (!holder) {
        const auto code = errors::No(holder.error());
        if (code != 400 && code != -400) return std::unexpected(holder.error());
    } else if (const auto it = holder->find("ID"); it != holder->end()) {
        const std::int64_t id = variant::ToInt(it->second);
        if (id != 0 && id != pid) return text("KIO_ERROR3");
    }
    if (!kiosk->IgnoreBibRanges) {
        auto ranges = client->Participants().BibRanges(pid, data);
        if (!ranges) return std::unexpected(ranges.error());
        if (!ranges->empty() && std::ranges::none_of(*ranges, [&](const eventmodel::BibRange& r) {
                return r.BibStart <= bib && bib <= r.BibEnd;
            })) {
            return text("KIO_ERROR2");
        }
    }
    return std::string();
}

errors::Result<std::vector<std::string>> Handler::transponderFields(bool lowerCase) const {
    std::vector<std::string> out{lowerCase ? "transponder1" : "Transponder1",
                                 lowerCase ? "transponder2" : "Transponder2"};
    auto custom = client->CustomFields().GetAll();
    if (!custom) return std::unexpected(custom.error());
    for (const auto& c : **custom) {
        if (c.FieldType == eventmodel::CustomFieldType::kTransponder) out.push_back(lowerCase ? Lower(c.Name) : c.Name);
    }
    return out;
}

errors::Result<std::string> Handler::checkEntriesTransponder(const Variant& value, std::int64_t pid) const {
    const std::string code = variant::ToString(value);
    if (code.empty()) return std::string();
    if (kiosk->TransponderMode == kiosk::kTransponderUnique) {
        auto fields = transponderFields(false);
        if (!fields) return std::unexpected(fields.error());
        std::string conditions;
        for (const auto& f : *fields) {
            if (!conditions.empty()) conditions += " OR ";
            conditions += "[" + f + "]=" + ExpressionString(code);
        }
        auto n = client->Data().Counter("[ID]<>" + std::to_string(pid) + " AND (" + conditions + ")", Variant{});
        if (!n) return std::unexpected(n.error());
        if (*n > 0) return text("KIO_ERROR7");
    }
    if (kiosk->AcceptedTransponders != 0) {
        auto& chips = client->ChipFile();
        auto byIdentification = chips.ModeSearchTransponder();
        if (!byIdentification) return std::unexpected(byIdentification.error());
        auto known = *byIdentification ? chips.GetTransponder(code) : chips.GetIdentification(code);
        if (!known) return std::unexpected(known.error());
        if (!*known) return text("KIO_ERROR1");
    }
    return std::string();
}

// ---- filling the current step ----

errors::Error Handler::setFieldValues(std::int64_t pid, std::string_view dateLayout, Step& step) const {
    std::vector<std::string> columns;
    std::vector<std::string> settingNames;
    bool eventDate = false;
    if (step.DisplayFields) {
        for (const auto& d : *step.DisplayFields) {
            if (isDataDisplay(d)) columns.push_back(d.Value);
            if (d.Type == "setting") {
                settingNames.push_back(d.Value);
                if (EqualFoldASCII(d.Value, "EventDate") && !eventDate) {
                    eventDate = true;
                    settingNames.emplace_back("EventDate2");
                }
            }
        }
    }
    for (const auto& e : step.EditFields) columns.push_back(isCountry(e) ? e.Field + ".IsoNumber" : e.Field);

    lib::qelbase::qelclient::Settings::Values settings;
    if (!settingNames.empty()) {
        auto values = client->Settings().Get(settingNames);
        if (!values) return values.error();
        settings = std::move(*values);
    }
    std::vector<Variant> row;
    if (!columns.empty() && pid != 0) {
        auto rows = client->Data().Get(columns, "[ID]=" + std::to_string(pid), {}, {}, 0, 0, "", {});
        if (!rows) return rows.error();
        if (rows->empty()) return errors::New("participant not found", errors::ErrNo{400});
        row = std::move(rows->front());
    }
    const auto setting = [&](const std::string& name) {
        const auto it = std::ranges::find_if(settings, [&](const auto& kv) { return EqualFoldASCII(kv.first, name); });
        return it == settings.end() ? Variant{} : it->second;
    };

    std::size_t next = 0;
    if (step.DisplayFields) {
        for (auto& d : *step.DisplayFields) {
            if (d.Type == "setting") {
                if (EqualFoldASCII(d.Value, "EventDate")) {
                    d.Value = lib::helpers::FormatDateRange(variant::ToDate(setting(d.Value)),
                                                            variant::ToDate(setting("EventDate2")), dateLayout);
                } else {
                    d.Value = variant::ToStringWithDateFormat(setting(d.Value), dateLayout);
                }
            } else if (isDataDisplay(d) && next < row.size()) {
                d.Value = variant::ToStringWithDateFormat(row[next++], dateLayout);
            }
        }
    }
    for (auto& e : step.EditFields) {
        if (next >= row.size()) break;
        if (e.Special != kiosk::kHideValue) e.Value = row[next];
        ++next;
    }
    return {};
}

// ---- saving ----

errors::Result<std::vector<PrintAction>> Handler::saveEntries(std::int64_t pid, const VariantMap& data,
                                                              const Response& screen) const {
    if (pid < 1) return std::unexpected(errors::New("no partID given"));
    auto transponders = transponderFields(true);
    if (!transponders) return std::unexpected(transponders.error());

    VariantMap changes;
    bool reassign = false;
    std::vector<std::string> entered;
    if (kiosk->Steps) {
        for (std::size_t i = 0; i < kiosk->Steps->size() && i < screen.Steps.size(); ++i) {
            const auto& fields = (*kiosk->Steps)[i].EditFields;
            if (screen.Steps[i].Hide || !fields) continue;
            for (const auto& f : *fields) {
                const Variant& value = valueOf(data, f.Field);
                changes[f.Field] = value;
                const std::string name = Lower(f.Field);
                if (name == "sex" || name == "contest" || name == "year" || name == "dateofbirth") reassign = true;
                if (std::ranges::find(*transponders, name) != transponders->end()) {
                    // An empty entry takes nothing from anybody.
                    if (std::string t = variant::ToString(value); !t.empty()) entered.push_back(std::move(t));
                }
            }
        }
    }

    auto& participants = client->Participants();
    // The participant's own values first: should taking the transponders from the others fail, nobody
    // is left without them.
    if (!changes.empty()) {
        if (auto err = participants.SaveFieldsWithUserName("pid", pid, changes, kiosk->Name))
            return std::unexpected(err);
    }
    if (kiosk->TransponderMode == kiosk::kTransponderMove && !entered.empty()) {
        for (const auto& f : *transponders) {
            std::string conditions;
            for (const auto& t : entered) {
                if (!conditions.empty()) conditions += " OR ";
                conditions += "[" + f + "]=" + ExpressionString(t);
            }
            const std::string filter = "(" + conditions + ") AND [ID]<>" + std::to_string(pid);
            if (auto err = participants.DataManipulation({{f, "\"\""}}, filter, false)) return std::unexpected(err);
        }
    }
    if (reassign) {
        if (auto err = client->AgeGroups().Reassign(0, "pid", pid, 0, false)) return std::unexpected(err);
    }
    return afterSaveActions(pid);
}

errors::Result<std::vector<PrintAction>> Handler::afterSaveActions(std::int64_t pid) const {
    std::vector<PrintAction> printed;
    if (!kiosk->AfterSave) return printed;
    auto& participants = client->Participants();
    const auto saveValue = [&](const std::string& field, Variant value) {
        VariantMap one;
        one[field] = std::move(value);
        return participants.SaveFieldsWithUserName("pid", pid, one, kiosk->Name);
    };
    for (const auto& a : *kiosk->AfterSave) {
        if (!a.Filter.empty()) {
            auto pass = participants.GetField("pid", pid, a.Filter);
            if (!pass) return std::unexpected(pass.error());
            if (!variant::ToBool(*pass)) continue;
        }
        if (a.Type == kiosk::kSaveCert || a.Type == kiosk::kPrintCert) {
            auto pdf = documents->CertificatePDF(a.Value, pid, translation);
            if (!pdf) return std::unexpected(pdf.error());
            if (a.Type == kiosk::kPrintCert) {
                const bool noRotate = a.Flags && std::ranges::find(*a.Flags, kiosk::kNoAutoRotate) != a.Flags->end();
                printed.push_back({.Data = std::vector<std::uint8_t>(pdf->begin(), pdf->end()),
                                   .Printer = a.Printer,
                                   .Name = a.Value,
                                   .AutoRotate = !noRotate});
                continue;
            }
            if (!pictures) return std::unexpected(errors::New("pictures not available", errors::ErrNo{501}));
            auto ref = pictures->AddUpload(lib::helpers::ValidFileName(a.Value + ".pdf"), *pdf);
            if (!ref) return std::unexpected(ref.error());
            if (auto err = saveValue(a.Destination, variant::RString(*ref))) return std::unexpected(err);
        } else if (a.Type == kiosk::kSaveValue) {
            auto value = participants.GetField("pid", pid, a.Value);
            if (!value) return std::unexpected(value.error());
            if (auto err = saveValue(a.Destination, std::move(*value))) return std::unexpected(err);
        } else if (a.Type == kiosk::kSendTemplate) {
            const std::string id = std::to_string(pid);
            if (auto err = documents->SendTemplate(a.Value, translation, "[ID]=" + id,
                                                   "AfterSave actions of kiosk \"" + kiosk->Name + "\", ID " + id)) {
                return std::unexpected(err);
            }
        }
    }
    return printed;
}

// ---- pictures ----

errors::Result<bool> Handler::HasPicture(std::string_view name, std::int64_t pid) const {
    if (!kiosk->Steps) return false;
    std::vector<std::string> expressions;
    for (const auto& s : *kiosk->Steps) {
        if (!s.DisplayFields) continue;
        for (const auto& d : *s.DisplayFields) {
            if (d.Type == "picture" && d.Value == name) return true;
            if (d.Type == "datadependentimage") expressions.push_back(d.Value);
        }
    }
    if (pid == 0 || expressions.empty()) return false;
    auto values = client->Participants().GetFields("pid", pid, expressions);
    if (!values) return std::unexpected(values.error());
    return std::ranges::any_of(*values, [&](const auto& kv) { return variant::ToString(kv.second) == name; });
}

errors::Result<std::string> Handler::Upload(std::string_view fileName, std::string_view bytes) const {
    if (bytes.size() > kMaxUploadBytes) {
        return std::unexpected(errors::New("max file size is 25MB", errors::ErrNo{400}));
    }
    if (bytes.size() > kMaxDocumentBytes) {
        const std::string name = Lower(fileName);
        const bool picture =
            std::ranges::any_of(std::initializer_list<std::string_view>{".jpg", ".jpeg", ".png", ".bmp", ".gif"},
                                [&](std::string_view ext) { return name.ends_with(ext); });
        if (!picture) return std::unexpected(errors::New("max file size is 4MB", errors::ErrNo{400}));
    }
    if (!pictures) return std::unexpected(errors::New("pictures not available", errors::ErrNo{501}));
    return pictures->AddUpload(fileName, bytes);
}

}  // namespace tavro::event::kiosks::kioskhandler
