#include "tavro/pkg/event/emailtemplates/internal/attachments.h"

#include "eventmodel/invoice/invoice.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"

namespace tavro::event::emailtemplates::internal {

namespace et = eventmodel::emailtemplate;
namespace variant = eventmodel::variant;

namespace {

std::string text(const Row& row, std::size_t i) { return i < row.size() ? variant::ToString(row[i]) : std::string(); }
std::int64_t integer(const Row& row, std::size_t i) { return i < row.size() ? variant::ToInt(row[i]) : 0; }

}  // namespace

AttachmentStep::AttachmentStep(const et::EmailTemplate& t, bool grouped, lib::qelbase::qelclient::QELClient& qel)
    : t_(t), grouped_(grouped), qel_(qel) {
    const std::size_t n = t.Attachments ? t.Attachments->size() : 0;
    slots_.resize(n);
    passed_.assign(n, false);
}

void AttachmentStep::AddFields(std::vector<std::string>& fields) {
    if (!t_.Attachments) return;
    for (std::size_t i = 0; i < t_.Attachments->size(); ++i) {
        const et::Attachment& a = (*t_.Attachments)[i];
        if (!a.Filter.empty()) {
            slots_[i].filter = fields.size();
            fields.push_back(a.Filter);
        }
        if (isExpression(a.Label)) {
            slots_[i].label = fields.size();
            fields.push_back(a.Label);
        }
        if (a.Type == et::AttachmentType::kURL && isExpression(a.Name)) {
            slots_[i].name = fields.size();
            fields.push_back(a.Name);
        }
    }
}

std::string AttachmentStep::label(std::size_t index, const Row& row) const {
    const et::Attachment& a = (*t_.Attachments)[index];
    std::string l = slots_[index].label != kNone ? text(row, slots_[index].label) : a.Label;
    if (l.empty()) {
        switch (a.Type) {
            case et::AttachmentType::kFile:
                l = a.Name;
                break;
            case et::AttachmentType::kCertificate:
                l = a.Name + ".pdf";
                break;
            case et::AttachmentType::kInvoices:
                break;
            default:
                l = "Attachment" + std::to_string(index) + ".dat";
                break;
        }
    }
    return lib::helpers::Text(l, text(row, 2));
}

lib::log::errors::Error AttachmentStep::lookupInvoices(const std::vector<Row>& rows) {
    eventmodel::invoice::Filter f;
    auto& pids = f.PID.emplace();
    pids.reserve(rows.size());
    for (const Row& r : rows) pids.push_back(integer(r, 1));
    f.Sent = std::vector<bool>{false};
    auto got = qel_.Invoices().Get(&f);
    if (!got) return got.error();
    auto& by = invoices_.emplace();
    for (const auto& w : *got) {
        if (!w.Invoice) continue;
        by[w.Invoice->PID].emplace_back(w.Invoice->ID, w.Invoice->Number);
    }
    return {};
}

lib::log::errors::Error AttachmentStep::Record(const std::vector<Row>& rows, std::size_t i, bool first, bool closes,
                                               et::Preview& p) {
    if (!t_.Attachments) return {};
    const Row& row = rows[i];
    for (std::size_t k = 0; k < t_.Attachments->size(); ++k) {
        const et::Attachment& a = (*t_.Attachments)[k];
        if (slots_[k].filter != kNone && (slots_[k].filter >= row.size() || !variant::ToBool(row[slots_[k].filter]))) {
            continue;
        }
        if (grouped_) {
            if (a.SendFor == et::AttachmentSendForType::kLastRecord && !closes) continue;
            if (a.SendFor == et::AttachmentSendForType::kFirstRecord && !first) continue;
            if (a.SendFor == et::AttachmentSendForType::kFirstMatching) {
                if (passed_[k]) continue;
                passed_[k] = true;
            }
        }
        auto& out = p.Attachments ? *p.Attachments : p.Attachments.emplace();
        const std::int64_t bib = integer(row, 0), pid = integer(row, 1);
        if (a.Type == et::AttachmentType::kInvoices) {
            if (!invoices_) {
                if (auto err = lookupInvoices(rows)) return err;
            }
            auto it = invoices_->find(pid);
            if (it == invoices_->end()) continue;
            const std::string l = label(k, row);
            for (const auto& [id, number] : it->second) {
                out.push_back({a.Type, std::to_string(id), l.empty() ? number + ".pdf" : l, bib, pid});
            }
            continue;
        }
        std::string name = slots_[k].name != kNone ? text(row, slots_[k].name) : a.Name;
        out.push_back({a.Type, std::move(name), label(k, row), bib, pid});
    }
    return {};
}

void AttachmentStep::EndGroup() { passed_.assign(passed_.size(), false); }

}  // namespace tavro::event::emailtemplates::internal
