#include "qelserver/pkg/events/memdb/vouchers/vouchers.h"

#include <algorithm>
#include <utility>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::memdb::vouchers {

namespace {

using Reader = entitytable::ListTable<Voucher>::Reader;
using Writer = entitytable::ListTable<Voucher>::Writer;
using ByCode = gen::locked::IndexKey<Voucher, std::string>;

bool fits(const Voucher& v, std::int64_t contest) {
    if (!v.Contests || v.Contests->empty()) return true;
    return std::find(v.Contests->begin(), v.Contests->end(), contest) != v.Contests->end();
}

// The first voucher of the code (any letter case) that fits the contest; any contest for kAnyContest
// when anyContest is set.
const Ref<Voucher>* firstFitting(const ByCode& byCode, const gen::locked::ListView<Voucher>& rd, std::string_view code,
                                 std::int64_t contest, bool anyContest) {
    for (std::size_t pos : byCode.getIndexes(rd, eventmodel::collate::ToUpperSimple(code))) {
        const Ref<Voucher>& v = rd.getByIndex(pos);
        if ((anyContest && contest == kAnyContest) || fits(*v, contest)) return &v;
    }
    return nullptr;
}

}  // namespace

Vouchers::Vouchers(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug,
          {.words = {"voucher", "Start loading vouchers", "Vouchers loaded [%d]", "could not load vouchers"},
           .save = [&db](const Voucher& v) { return db.VoucherCreateOrUpdate(v); },
           .remove = [&db](const std::int64_t& id) { return db.VoucherDeleteByID(id); },
           .sorter = [](const Voucher& a,
                        const Voucher& b) { return a.OrderPos != b.OrderPos ? a.OrderPos < b.OrderPos : a.ID < b.ID; }},
          [&db] { return db.VouchersLoad(); }, clock),
      byCode_(std::make_shared<ByCode>([](const Voucher& v) { return eventmodel::collate::ToUpperSimple(v.Code); })) {
    AddKey(byCode_);
}

Result<Ref<Voucher>> Vouchers::GetVoucher(std::string_view code, std::int64_t contest) {
    if (code.empty()) return Ref<Voucher>{};
    return Read([&](const Reader& rd) -> Result<Ref<Voucher>> {
        const Ref<Voucher>* v = firstFitting(*byCode_, rd, code, contest, true);
        return v ? *v : Ref<Voucher>{};
    });
}

Result<std::vector<Ref<Voucher>>> Vouchers::GetByCodeAndContest(std::span<const std::string> codes,
                                                                std::span<const std::int64_t> contests) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<Voucher>>> {
        std::vector<Ref<Voucher>> out(codes.size());
        // A code past the end of the contest list has no contest to fit.
        for (std::size_t i = 0; i < codes.size() && i < contests.size(); ++i) {
            if (codes[i].empty()) continue;
            if (const Ref<Voucher>* v = firstFitting(*byCode_, rd, codes[i], contests[i], false)) out[i] = *v;
        }
        return out;
    });
}

Result<std::int64_t> Vouchers::InsertChange(const Voucher& record) {
    return Write([&](Writer& wr) -> Result<std::int64_t> {
        auto copy = std::make_shared<Voucher>(record);
        if (copy->OrderPos <= 0)
            copy->OrderPos = entitytable::NextOrderPos(
                wr, [](const Voucher& v) { return v.OrderPos; }, 1.0);
        auto id = db_.VoucherCreateOrUpdate(*copy);
        if (!id) return std::unexpected(std::move(id).error());
        copy->ID = *id;
        wr.AddOrUpdate(std::move(copy));
        return *id;
    });
}

Result<void> Vouchers::Use(std::string_view code, std::int64_t contest) {
    return Write([&](Writer& wr) -> Result<void> {
        const Ref<Voucher>* v = firstFitting(*byCode_, wr, code, contest, false);
        if (!v) return {};
        auto copy = std::make_shared<Voucher>(**v);
        ++copy->UseCounter;
        if (auto r = db_.VoucherCreateOrUpdate(*copy); !r) return std::unexpected(std::move(r).error());
        wr.AddOrUpdate(std::move(copy));
        return {};
    });
}

}  // namespace qelserver::events::memdb::vouchers
