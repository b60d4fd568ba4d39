#include "tavro/pkg/event/emailtemplates/emailtemplates.h"

#include <array>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/emailtemplates/internal/attachments.h"
#include "tavro/pkg/event/emailtemplates/internal/urlref.h"

namespace tavro::event::emailtemplates {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;
using Row = lib::qelbase::qelclient::Data::Row;

namespace {

gen::Codec<EmailTemplate> codec() {
    return {
        .encode = [](EmailTemplate& t) -> errors::Result<std::string> { return eventmodel::record::ToJSON(t); },
        .decode = [](std::string_view text, std::string_view) { return Unmarshal(text); },
        .name = [](EmailTemplate& t) -> std::string& { return t.Name; },
        .make =
            [](std::string_view name) {
                EmailTemplate t;
                t.Name = std::string(name);
                t.Attachments.emplace();
                return t;
            },
    };
}

std::string text(const Row& row, std::size_t i) { return i < row.size() ? variant::ToString(row[i]) : std::string(); }
std::int64_t integer(const Row& row, std::size_t i) { return i < row.size() ? variant::ToInt(row[i]) : 0; }

// The five sender values of an e-mail and where their expressions sit in the request.
class Senders {
public:
    Senders(const EmailTemplate& t, bool compact) : texts_{&t.Sender, &t.SenderName, &t.ReplyTo, &t.CC, &t.BCC} {
        if (compact) texts_ = {};
    }

    // Appends the fields of the expressions.
    void AddFields(std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (texts_[i] == nullptr || !isExpression(*texts_[i])) continue;
            at_[i] = fields.size();
            fields.push_back(*texts_[i]);
        }
    }

    // An expression's value counts from two bytes on; shorter ones keep the template's text.
    void Fill(const Row& row, Preview& p) const {
        std::array<std::string*, 5> out{&p.Sender, &p.SenderName, &p.ReplyTo, &p.CC, &p.BCC};
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (texts_[i] == nullptr) continue;
            if (at_[i] != kNone) {
                std::string v = text(row, at_[i]);
                *out[i] = v.size() >= 2 ? std::move(v) : *texts_[i];
            } else {
                *out[i] = *texts_[i];
            }
        }
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::array<const std::string*, 5> texts_;
    std::array<std::size_t, 5> at_{kNone, kNone, kNone, kNone, kNone};
};

void addError(Preview& p, const char* msg) {
    if (!p.Errors) p.Errors.emplace();
    p.Errors->emplace_back(msg);
}

void checkEmail(Preview& p, bool compact) {
    if (p.Email.empty()) {
        addError(p, "no email given");
    } else if (!lib::helpers::IsEmailValidList(p.Email)) {
        addError(p, "email invalid");
    }
    if (p.Subject.empty()) addError(p, "no subject given");
    if (!compact && p.Text.empty()) addError(p, "no text given");
}

Preview start(const EmailTemplate& t) {
    Preview p;
    p.Type = t.Type;
    p.Bibs.emplace();
    p.PIDs.emplace();
    return p;
}

std::string receiverField(const EmailTemplate& t, std::string_view fallback) {
    return t.ReceiverField.empty() ? std::string(fallback) : t.ReceiverField;
}

}  // namespace

bool isExpression(std::string_view t) {
    if (!t.empty() && t.front() == '#') return true;
    return t.find('[') != std::string_view::npos && t.find(']') != std::string_view::npos;
}

std::string convertMultiLangExpr(std::string_view t) {
    if (t.size() < 2 || t.front() != '{' || t.back() != '}' || t.find('|') == std::string_view::npos) {
        return std::string(t);
    }
    std::string out = "Eval(Text(\"";
    out.reserve(t.size() + 32);
    for (const char c : t) {
        out += c;
        if (c == '"') out += '"';
    }
    out += "\";[Language]))";
    return out;
}

errors::Result<EmailTemplate> Unmarshal(std::string_view text) {
    auto t = eventmodel::record::FromJSON<EmailTemplate>(text);
    if (!t) return std::unexpected(gen::Fail("error parsing email template from json", 400));
    return std::move(*t);
}

Command::Command(QELClientPtr qel, std::string eventID, std::shared_ptr<pictures::Command> pictures,
                 std::shared_ptr<certificates::Command> certificates, std::shared_ptr<invoices::Command> invoices,
                 Options options)
    : Named(qel, gen::kEmailTemplate, codec()),
      qel_(std::move(qel)),
      eventID_(std::move(eventID)),
      pictures_(std::move(pictures)),
      certificates_(std::move(certificates)),
      invoices_(std::move(invoices)),
      options_(std::move(options)) {}

errors::Result<std::vector<Preview>> Command::CreatePreviews(const EmailTemplate& t, std::string_view filter,
                                                             std::int64_t limit, bool compact) const {
    auto fetch = [&](const std::vector<std::string>& fields, const std::vector<std::string>& sort) {
        return qel_->Data().Get(fields, filter, {}, sort, 0, limit, "", {});
    };
    std::vector<Preview> out;

    switch (t.Type) {
        case et::Type::kEmail: {
            std::vector<std::string> fields{"Bib", "ID", "Language", receiverField(t, "Email"),
                                            convertMultiLangExpr(t.Subject)};
            if (!compact) fields.push_back(convertMultiLangExpr(t.Text));
            Senders senders(t, compact);
            senders.AddFields(fields);
            internal::AttachmentStep attach(t, false, *qel_);
            if (!compact) attach.AddFields(fields);
            auto rows = fetch(fields, {"Bib"});
            if (!rows) return std::unexpected(rows.error());
            out.reserve(rows->size());
            for (std::size_t i = 0; i < rows->size(); ++i) {
                const Row& row = (*rows)[i];
                Preview p = start(t);
                p.Bibs->push_back(integer(row, 0));
                p.PIDs->push_back(integer(row, 1));
                p.Email = text(row, 3);
                p.Subject = text(row, 4);
                if (!compact) p.Text = text(row, 5);
                senders.Fill(row, p);
                p.HTML = t.HTML;
                if (!compact) {
                    if (auto err = attach.Record(*rows, i, true, true, p)) return std::unexpected(err);
                }
                checkEmail(p, compact);
                out.push_back(std::move(p));
            }
            return out;
        }
        case et::Type::kEmailPerReceiver:
        case et::Type::kEmailPerGroup: {
            const std::string receiver = receiverField(t, "Email");
            const std::string group = t.Type == et::Type::kEmailPerGroup ? std::string("GroupID") : receiver;
            std::vector<std::string> fields{"Bib", "ID", "Language", group, receiver, convertMultiLangExpr(t.Subject)};
            if (!compact) {
                fields.push_back(convertMultiLangExpr(t.Text));
                fields.push_back(convertMultiLangExpr(t.Header));
                fields.push_back(convertMultiLangExpr(t.Footer));
            }
            Senders senders(t, compact);
            senders.AddFields(fields);
            internal::AttachmentStep attach(t, true, *qel_);
            if (!compact) attach.AddFields(fields);
            std::vector<std::string> sort;
            if (group == "GroupID") {
                sort = {"GroupID", "GroupRegPos", "Bib"};
            } else {
                sort = {group, "Bib"};
            }
            auto rows = fetch(fields, sort);
            if (!rows) return std::unexpected(rows.error());
            const variant::Variant none;
            Preview p = start(t);
            std::vector<std::string> receivers;
            std::string body;
            for (std::size_t i = 0; i < rows->size(); ++i) {
                const Row& row = (*rows)[i];
                p.Bibs->push_back(integer(row, 0));
                p.PIDs->push_back(integer(row, 1));
                if (!compact) body.append(text(row, 6)).append("\r\n");
                std::string to = text(row, 4);
                if (!to.empty() && std::find(receivers.begin(), receivers.end(), to) == receivers.end()) {
                    receivers.push_back(std::move(to));
                }
                bool closes = i + 1 == rows->size();
                if (!closes) {
                    const Row& next = (*rows)[i + 1];
                    const auto& a = row.size() > 3 ? row[3] : none;
                    const auto& b = next.size() > 3 ? next[3] : none;
                    closes = !variant::Equals(a, b, false);
                }
                if (!compact) {
                    if (auto err = attach.Record(*rows, i, p.Bibs->size() == 1, closes, p)) return std::unexpected(err);
                }
                if (!closes) continue;
                senders.Fill(row, p);
                for (std::size_t r = 0; r < receivers.size(); ++r) {
                    if (r > 0) p.Email += "; ";
                    p.Email += receivers[r];
                }
                p.Subject = text(row, 5);
                if (!compact) p.Text = text(row, 7).append("\r\n").append(body).append(text(row, 8));
                p.HTML = t.HTML;
                checkEmail(p, compact);
                out.push_back(std::move(p));
                p = start(t);
                receivers.clear();
                body.clear();
                attach.EndGroup();
            }
            return out;
        }
        case et::Type::kSMS: {
            std::vector<std::string> fields{"Bib", "ID", receiverField(t, "CellPhone"), convertMultiLangExpr(t.Text)};
            auto rows = fetch(fields, {"Bib"});
            if (!rows) return std::unexpected(rows.error());
            out.reserve(rows->size());
            for (const Row& row : *rows) {
                Preview p = start(t);
                p.Bibs->push_back(integer(row, 0));
                p.PIDs->push_back(integer(row, 1));
                p.Sender = t.SenderName;
                p.CellPhone = text(row, 2);
                p.Text = text(row, 3);
                if (p.Text.empty()) addError(p, "no text given");
                if (p.CellPhone.empty()) addError(p, "no cellphone given");
                out.push_back(std::move(p));
            }
            return out;
        }
        case et::Type::kWebService: {
            const bool post = t.Method == "POST";
            std::vector<std::string> fields{"Bib", "ID", convertMultiLangExpr(t.Subject)};
            if (post) fields.push_back(convertMultiLangExpr(t.Text));
            const auto& headers = t.HTTPHeaders ? *t.HTTPHeaders : std::vector<et::HTTPHeader>{};
            std::vector<std::size_t> headerAt(headers.size(), 0);
            for (std::size_t i = 0; i < headers.size(); ++i) {
                if (!isExpression(headers[i].Value)) continue;
                headerAt[i] = fields.size();
                fields.push_back(headers[i].Value);
            }
            auto rows = fetch(fields, {"Bib"});
            if (!rows) return std::unexpected(rows.error());
            const std::string method = post || t.Method == "GET" ? t.Method : std::string("GET");
            out.reserve(rows->size());
            for (const Row& row : *rows) {
                Preview p = start(t);
                p.Bibs->push_back(integer(row, 0));
                p.PIDs->push_back(integer(row, 1));
                p.URL = text(row, 2);
                if (post) p.Text = text(row, 3);
                p.Method = method;
                if (!headers.empty()) {
                    auto& hs = p.HTTPHeaders.emplace();
                    hs.reserve(headers.size());
                    for (std::size_t i = 0; i < headers.size(); ++i) {
                        hs.push_back({headers[i].Name, headerAt[i] != 0 ? text(row, headerAt[i]) : headers[i].Value});
                    }
                }
                if (!internal::IsURLReference(p.URL)) addError(p, "URL invalid");
                out.push_back(std::move(p));
            }
            return out;
        }
    }
    return std::unexpected(errors::New("template type unknown"));
}

}  // namespace tavro::event::emailtemplates
