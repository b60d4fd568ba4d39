#include "lib/qelbase/qelclient/invoices.h"

#include "eventmodel/record/record.h"
#include "lib/qelbase/qelclient/internal/methods.h"

namespace lib::qelbase::qelclient {

namespace errors = lib::log::errors;
namespace invoice = eventmodel::invoice;

namespace {

// Returns the IDs in decimal joined by ",".
std::string invoiceIDText(const std::vector<std::int64_t>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) out.append(i ? "," : "").append(std::to_string(ids[i]));
    return out;
}

// Returns the answer's error; its body is read and dropped.
errors::Error invoiceDone(lib::qelbase::qelconn::Answer a) { return errors::ErrorOf(internal::ReadText(std::move(a))); }

}  // namespace

errors::Result<std::vector<invoice::WithSum>> Invoices::Get(const invoice::Filter* filter) {
    const std::string body = filter ? eventmodel::record::ToJSON(*filter) : std::string();
    return internal::ReadList<invoice::WithSum>(qel_->NewRequest("invoices/get").Exec(body));
}

errors::Result<std::vector<invoice::WithDetails>> Invoices::Preview(std::string_view filter,
                                                                    const invoice::Settings& settings) {
    auto r = qel_->NewRequest("invoices/preview");
    r.String("filter", std::string(filter));
    return internal::ReadList<invoice::WithDetails>(r.Exec(eventmodel::record::ToJSON(settings)));
}

errors::Error Invoices::Create(std::string_view filter, const invoice::Settings& settings) {
    auto r = qel_->NewRequest("invoices/create");
    r.String("filter", std::string(filter));
    return invoiceDone(r.Exec(eventmodel::record::ToJSON(settings)));
}

errors::Result<invoice::WithDetails> Invoices::Details(std::int64_t id,
                                                       const std::optional<std::vector<std::string>>& fields) {
    auto r = qel_->NewRequest("invoices/details");
    r.Int("id", id);
    return internal::ReadRecord<invoice::WithDetails>(r.Exec(fields ? internal::TextsJSON(*fields) : "null"));
}

errors::Error Invoices::Reverse(const std::vector<std::int64_t>& ids, const invoice::Settings& settings) {
    auto r = qel_->NewRequest("invoices/reverse");
    r.String("id", invoiceIDText(ids));
    return invoiceDone(r.Exec(eventmodel::record::ToJSON(settings)));
}

errors::Error Invoices::Delete(const std::vector<std::int64_t>& ids) {
    auto r = qel_->NewRequest("invoices/delete");
    r.String("id", invoiceIDText(ids));
    return invoiceDone(r.Exec());
}

errors::Error Invoices::Sent(const std::vector<std::int64_t>& ids) {
    auto r = qel_->NewRequest("invoices/sent");
    r.String("id", invoiceIDText(ids));
    return invoiceDone(r.Exec());
}

}  // namespace lib::qelbase::qelclient
