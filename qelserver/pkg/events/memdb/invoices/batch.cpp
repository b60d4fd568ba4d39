// The reads of many participants or numbers that a preview of many invoices makes, each under one lock
// of its map instead of one per participant or number.
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::memdb::invoices {

Result<std::vector<std::vector<Ref<SourceItem>>>> Invoices::GetSourceItemsByPIDs(std::span<const std::int64_t> pids) {
    return items_.Read([&](const gen::locked::MapReader<SourceItem, std::int64_t>& rd)
                           -> Result<std::vector<std::vector<Ref<SourceItem>>>> {
        std::vector<std::vector<Ref<SourceItem>>> out;
        out.reserve(pids.size());
        for (std::int64_t pid : pids) out.push_back(keyItemPID_->GetItems(rd, pid));
        return out;
    });
}

Result<std::vector<std::string>> Invoices::NextNumbers(std::string_view number, bool following, std::size_t count) {
    return invoices_.Read(
        [&](const gen::locked::MapReader<Invoice, std::int64_t>& rd) -> Result<std::vector<std::string>> {
            std::vector<std::string> out;
            if (count == 0) return out;
            out.reserve(count);
            auto first = nextNumber(rd, number, following);
            if (!first) return std::unexpected(std::move(first).error());
            out.push_back(std::move(*first));
            // Each next one as nextNumber(rd, before, true) gives it, counted up in place.
            std::string next;
            while (out.size() < count) {
                next = out.back();
                do {
                    if (auto counted = eventmodel::invoice::IncrementNumber(next); !counted) {
                        return std::unexpected(std::move(counted).error());
                    }
                } while (!keyNumber_->getPKs(rd, next).empty());
                out.push_back(next);
            }
            return out;
        });
}

}  // namespace qelserver::events::memdb::invoices
