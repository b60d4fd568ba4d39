// The reads of many participants or numbers that a preview of many invoices makes, each under one lock
// of its map instead of one per participant or number.
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::memdb::invoices {

namespace {

// Counts the trailing digits of number up by one in place at their width, as
// eventmodel::invoice::NextNumber does, for a run of up to 18 digits (which cannot overflow); false
// for any other number, left as it was.
bool countUpInPlace(std::string& number) {
  std::size_t start = number.size();
  while (start > 0 && number[start - 1] >= '0' && number[start - 1] <= '9') --start;
  if (start == number.size() || number.size() - start > 18) return false;
  for (std::size_t i = number.size(); i-- > start;) {
    if (number[i] != '9') {
      ++number[i];
      return true;
    }
    number[i] = '0';
  }
  number.insert(start, 1, '1');
  return true;
}

}  // namespace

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
  return invoices_.Read([&](const gen::locked::MapReader<Invoice, std::int64_t>& rd) -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    if (count == 0) return out;
    out.reserve(count);
    auto first = nextNumber(rd, number, following);
    if (!first) return std::unexpected(std::move(first).error());
    out.push_back(std::move(*first));
    // Each next one as nextNumber(rd, before, true) gives it, counted up in place where it can be.
    std::string next;
    while (out.size() < count) {
      next = out.back();
      do {
        if (countUpInPlace(next)) continue;
        auto counted = eventmodel::invoice::NextNumber(next);
        if (!counted) return std::unexpected(std::move(counted).error());
        next = std::move(*counted);
      } while (!keyNumber_->getPKs(rd, next).empty());
      out.push_back(next);
    }
    return out;
  });
}

}  // namespace qelserver::events::memdb::invoices
