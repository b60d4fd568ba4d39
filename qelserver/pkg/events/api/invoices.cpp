#include "qelserver/pkg/events/api/internal/handlers.h"

namespace qelserver::events::api::internal {

JobResult apiInvoices::Preview(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/preview"); }
JobResult apiInvoices::Create(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/create"); }
JobResult apiInvoices::Recreate(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/recreate"); }
JobResult apiInvoices::Get(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/get"); }
JobResult apiInvoices::GetWithDetails(const HTTPParams&, const QELJob& job) {
  return NotBuilt(job, "invoices/getwithdetails");
}
JobResult apiInvoices::PayRefMap(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/payrefmap"); }
JobResult apiInvoices::Details(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/details"); }
JobResult apiInvoices::Reverse(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/reverse"); }
JobResult apiInvoices::Delete(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/delete"); }
JobResult apiInvoices::Sent(const HTTPParams&, const QELJob& job) { return NotBuilt(job, "invoices/sent"); }

}  // namespace qelserver::events::api::internal
