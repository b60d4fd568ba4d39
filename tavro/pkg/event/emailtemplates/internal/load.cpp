#include <charconv>

#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::emailtemplates {

namespace et = eventmodel::emailtemplate;
namespace urlcheck = lib::helpers::urlcheck;

namespace {

eventmodel::record::Bytes bytesOf(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string blanksEscaped(std::string_view url) {
    std::string out;
    out.reserve(url.size());
    for (const char c : url) {
        if (c == ' ') {
            out += "%20";
        } else {
            out += c;
        }
    }
    return out;
}

errors::Error missing(std::string_view what) { return errors::New("no " + std::string(what) + " feature"); }

}  // namespace

errors::Result<LoadedAttachments> Command::LoadAttachments(const Preview& p, const TranslationPtr& lang) const {
    LoadedAttachments out;
    if (!p.Attachments) return out;
    for (std::size_t i = 0; i < p.Attachments->size(); ++i) {
        const et::PreviewAttachment& a = (*p.Attachments)[i];
        lib::zvbase::zibrel::EmailAttachment file;
        errors::Error err;
        std::string fallback;
        switch (a.Type) {
            case et::AttachmentType::kFile: {
                fallback = a.Name;
                if (!pictures_) {
                    err = missing("pictures");
                    break;
                }
                auto got = pictures_->GetPicture(a.Name);
                if (!got) {
                    err = got.error();
                } else if (*got) {
                    file.Content = bytesOf(**got);
                }
                break;
            }
            case et::AttachmentType::kCertificate: {
                fallback = a.Name + ".pdf";
                if (!certificates_) {
                    err = missing("certificates");
                    break;
                }
                auto pdf = certificates_->CreatePDF(a.Name, "pid", a.PID, lang);
                if (!pdf) {
                    err = pdf.error();
                } else {
                    file.Content = bytesOf(*pdf);
                }
                break;
            }
            case et::AttachmentType::kURL: {
                fallback = "attachment" + std::to_string(i);
                const std::string url = blanksEscaped(a.Name);
                const auto& o = options_.download;
                if (auto ok = o.check ? o.check(url) : urlcheck::checkURL(url); !ok) {
                    err = ok.error();
                    break;
                }
                auto got = urlcheck::Fetch(url, o);
                if (!got) {
                    err = got.error();
                } else if (got->status / 100 != 2) {
                    err = errors::New("http status " + std::to_string(got->status));
                } else {
                    file.Content = bytesOf(got->body);
                }
                break;
            }
            case et::AttachmentType::kInvoices: {
                std::int64_t id = 0;
                const auto [end, ec] = std::from_chars(a.Name.data(), a.Name.data() + a.Name.size(), id);
                if (ec != std::errc{} || end != a.Name.data() + a.Name.size()) id = 0;
                if (!invoices_) {
                    err = missing("invoices");
                    break;
                }
                auto shown = invoices_->Show(id, lang);
                if (!shown) {
                    err = shown.error();
                } else {
                    fallback = shown->Number + ".pdf";
                    file.Content = bytesOf(shown->PDF);
                    out.invoices.push_back(id);
                }
                break;
            }
            default:
                break;
        }
        if (err) return std::unexpected(errors::Wrap(err, errors::Msg{"error loading attachment " + a.Name}));
        file.Name = a.Label.empty() ? std::move(fallback) : a.Label;
        out.files.push_back(std::move(file));
    }
    return out;
}

errors::Error Command::MarkSent(const std::vector<std::int64_t>& invoiceIDs) const {
    if (invoiceIDs.empty()) return {};
    return qel_->Invoices().Sent(invoiceIDs);
}

}  // namespace tavro::event::emailtemplates
