// The table vouchers: vouchers.
#include <cstdint>
#include <utility>

#include "lib/helpers/lists.h"
#include "lib/log/log.h"
#include "qelserver/pkg/database/sqlite/internal/columns.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kVouchersSchema = R"sql(CREATE TABLE IF NOT EXISTS vouchers (
	ID INTEGER NOT NULL UNIQUE,
	Type INTEGER NOT NULL DEFAULT 0,
	Code TEXT NOT NULL DEFAULT '',
	Remark TEXT NOT NULL DEFAULT '',
	Amount INTEGER NOT NULL DEFAULT 0,
	UseCounter INTEGER NOT NULL DEFAULT 0,
	Reusable INTEGER NOT NULL DEFAULT 0,
	Category TEXT NOT NULL DEFAULT '',
	ValidFrom DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
	ValidUntil DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
	Contest INTEGER NOT NULL DEFAULT 0,
	Contests TEXT NOT NULL DEFAULT '',
	Tax INTEGER NOT NULL DEFAULT 0,
	OrderPos FLOAT NOT NULL DEFAULT 0,
	PRIMARY KEY (ID AUTOINCREMENT)
);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

namespace verrors = lib::log::errors;
using eventmodel::Voucher;

// The row of a voucher. The file keeps the use counter and the reuse limit in 32 bits and a single
// contest of older layouts, which is written as 0 and never read.
struct VoucherSQL {
    std::int64_t ID = 0;
    std::int64_t Type = 0;
    std::string Code, Remark;
    std::int64_t Amount = 0;
    std::int64_t UseCounter = 0;
    std::int64_t Reusable = 0;
    std::string Category;
    eventmodel::DateTime ValidUntil, ValidFrom;
    std::int64_t Contest = 0;
    std::string Contests;
    double OrderPos = 0;
    std::int64_t Tax = 0;
};

const internal::Columns<VoucherSQL>& voucherColumns() {
    using internal::field;
    static const internal::Columns<VoucherSQL> kCols("vouchers", {{"ID", field<&VoucherSQL::ID>},
                                                                  {"Type", field<&VoucherSQL::Type>},
                                                                  {"Code", field<&VoucherSQL::Code>},
                                                                  {"Remark", field<&VoucherSQL::Remark>},
                                                                  {"Amount", field<&VoucherSQL::Amount>},
                                                                  {"UseCounter", field<&VoucherSQL::UseCounter>},
                                                                  {"Reusable", field<&VoucherSQL::Reusable>},
                                                                  {"Category", field<&VoucherSQL::Category>},
                                                                  {"ValidUntil", field<&VoucherSQL::ValidUntil>},
                                                                  {"ValidFrom", field<&VoucherSQL::ValidFrom>},
                                                                  {"Contest", field<&VoucherSQL::Contest>},
                                                                  {"Contests", field<&VoucherSQL::Contests>},
                                                                  {"OrderPos", field<&VoucherSQL::OrderPos>},
                                                                  {"Tax", field<&VoucherSQL::Tax>}});
    return kCols;
}

constexpr bool fits32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A count beyond 32 bits would come back from the file as a different number, so it is refused.
Result<void> check32(std::string_view name, std::int64_t v) {
    if (fits32(v)) return {};
    return std::unexpected(verrors::New(fmt::format("voucher {} {} does not fit the event file's 32 bits", name, v),
                                        verrors::ErrNo{-400}));
}

Result<VoucherSQL> newVoucherSQL(const Voucher& v) {
    if (auto r = check32("UseCounter", v.UseCounter); !r) return std::unexpected(r.error());
    if (auto r = check32("Reusable", v.Reusable); !r) return std::unexpected(r.error());
    return VoucherSQL{.ID = v.ID,
                      .Type = static_cast<std::int64_t>(v.Type),
                      .Code = v.Code,
                      .Remark = v.Remark,
                      .Amount = v.Amount.Raw(),
                      .UseCounter = v.UseCounter,
                      .Reusable = v.Reusable,
                      .Category = v.Category,
                      .ValidUntil = v.ValidUntil,
                      .ValidFrom = v.ValidFrom,
                      .Contest = 0,
                      .Contests = v.Contests ? lib::helpers::JoinInts(*v.Contests, ",") : std::string(),
                      .OrderPos = v.OrderPos,
                      .Tax = v.Tax.Raw()};
}

// The instant as read, without zone.
eventmodel::DateTime withoutZone(const eventmodel::DateTime& t) { return eventmodel::DateTime(t, false); }

Result<void> voucherModel(VoucherSQL&& s, Voucher& v) {
    // Columns 5, 6 and 10 of the select; a value another program left beyond 32 bits fails the load.
    for (auto [column, value] : {std::pair{5, s.UseCounter}, {6, s.Reusable}, {10, s.Contest}}) {
        if (!fits32(value)) {
            return std::unexpected(
                verrors::New(fmt::format("column {}: cannot read integer {} as 32-bit integer", column, value)));
        }
    }
    v.ID = s.ID;
    v.Type = static_cast<eventmodel::VoucherType>(static_cast<std::uint8_t>(s.Type));
    v.Code = std::move(s.Code);
    v.Remark = std::move(s.Remark);
    v.Amount = eventmodel::Decimal::FromRaw(s.Amount);
    v.Tax = eventmodel::Decimal::FromRaw(s.Tax);
    v.UseCounter = s.UseCounter;
    v.Reusable = s.Reusable;
    v.Category = std::move(s.Category);
    v.ValidUntil = withoutZone(s.ValidUntil);
    v.ValidFrom = withoutZone(s.ValidFrom);
    v.OrderPos = s.OrderPos;
    auto contests = lib::helpers::SplitToInts(s.Contests);
    if (contests) {
        v.Contests = std::move(*contests);
    } else {
        lib::log::Error().Int("voucherID", s.ID).Err(contests.error(), "parsing contests for voucher");
        v.Contests = std::vector<std::int64_t>{};
    }
    return {};
}

}  // namespace

Result<Refs<Voucher>> SQLite::VouchersLoad() {
    const auto& cols = voucherColumns();
    return internal::loadWith<Refs<Voucher>>(*this, Builder::Select(cols.names).From(cols.table).OrderBy("ID").Build(),
                                             [&](const Row& row, Voucher& v) -> Result<void> {
                                                 VoucherSQL s;
                                                 if (auto e = internal::scanRow(cols, row, s); !e) return e;
                                                 return voucherModel(std::move(s), v);
                                             });
}

Result<std::int64_t> SQLite::VoucherCreateOrUpdate(const Voucher& v) {
    auto row = newVoucherSQL(v);
    if (!row) return std::unexpected(row.error());
    return internal::writeRow(*this, voucherColumns(), *row);
}

Result<void> SQLite::VoucherDeleteByID(std::int64_t id) {
    return internal::deleteByID(*this, "vouchers", id, "could not delete ID[{}] <nil>");
}

}  // namespace qelserver::database::sqlite
