#include "qelserver/pkg/events/api/internal/handlers.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::api::internal {

namespace entities = command::entities;

JobResult apiVouchers::Get(const HTTPParams& params, const QELJob& job) {
    return entities::Answer(job, entities::Vouchers(cmd.Engine(), cmd.Sync()).Get(params.GetString("code")));
}

// The body holds the IDs separated by ";"; parts that are no number are passed over.
JobResult apiVouchers::Delete(const HTTPParams&, const QELJob& job) {
    return entities::Answer(
        job, entities::Vouchers(cmd.Engine(), cmd.Sync()).Delete(entities::ParseIDs(job.DataBytes, ';', true), job));
}

JobResult apiVouchers::Save(const HTTPParams&, const QELJob& job) {
    std::vector<entities::VoucherOld> old;
    if (auto err = DecodeJSON(job.DataBytes, old)) return job.RespondError(err);
    std::vector<eventmodel::Voucher> items;
    items.reserve(old.size());
    for (auto& o : old) {
        if (!o.Contests && o.Contest > 0) o.Contests = std::vector<std::int64_t>{o.Contest};
        items.push_back(std::move(o));
    }
    return entities::Answer(job, entities::Vouchers(cmd.Engine(), cmd.Sync()).Save(items, job));
}

}  // namespace qelserver::events::api::internal
