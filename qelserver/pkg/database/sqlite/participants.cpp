// The table participants: its schema and the participant operations of the store.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <optional>
#include <variant>

#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/internal/schema.h"
#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

const std::string_view kParticipantsSchema = R"sql(CREATE TABLE IF NOT EXISTS participants (
	ID INTEGER NOT NULL UNIQUE,
	Bib INTEGER NOT NULL DEFAULT 0 UNIQUE,
	ForeignKey TEXT NOT NULL DEFAULT '',
	Transponder1 TEXT NOT NULL DEFAULT '',
	Transponder2 TEXT NOT NULL DEFAULT '',
	RegNo TEXT NOT NULL DEFAULT '',
	Title TEXT NOT NULL DEFAULT '',
	Lastname TEXT NOT NULL DEFAULT '',
	Firstname TEXT NOT NULL DEFAULT '',
	Sex TEXT NOT NULL DEFAULT '',
	DateOfBirth DATE NOT NULL DEFAULT '0000-00-00',
	Street TEXT NOT NULL DEFAULT '',
	ZIP TEXT NOT NULL DEFAULT '',
	City TEXT NOT NULL DEFAULT '',
	State TEXT NOT NULL DEFAULT '',
	Country TEXT NOT NULL DEFAULT '',
	Nation TEXT NOT NULL DEFAULT '',
	AgeGroup1 INTEGER NOT NULL DEFAULT 0,
	AgeGroup2 INTEGER NOT NULL DEFAULT 0,
	AgeGroup3 INTEGER NOT NULL DEFAULT 0,
	Club TEXT NOT NULL DEFAULT '',
	Contest INTEGER NOT NULL DEFAULT 0,
	Status INTEGER NOT NULL DEFAULT 0,
	Booleans INTEGER NOT NULL DEFAULT 0,
	PaidEntryFee INTEGER NOT NULL DEFAULT 0,
	Phone TEXT NOT NULL DEFAULT '',
	CellPhone TEXT NOT NULL DEFAULT '',
	SendSMS INTEGER NOT NULL DEFAULT 0,
	Email TEXT NOT NULL DEFAULT '',
	AccountNo TEXT NOT NULL DEFAULT '',
	BranchNo TEXT NOT NULL DEFAULT '',
	Bankname TEXT NOT NULL DEFAULT '',
	AccountOwner TEXT NOT NULL DEFAULT '',
	Comment TEXT NOT NULL DEFAULT '',
	Created DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
	Modified DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
	Uploaded DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
	ForeignID INTEGER NOT NULL DEFAULT 0,
	OPJSON TEXT NOT NULL DEFAULT '',
	OPID INTEGER NOT NULL DEFAULT 0,
	OPMethod INTEGER NOT NULL DEFAULT 0,
	OPStatus INTEGER NOT NULL DEFAULT 0,
	OPEntryFee INTEGER NOT NULL DEFAULT 0,
	OPUserFee INTEGER NOT NULL DEFAULT 0,
	OPPaymentFee INTEGER NOT NULL DEFAULT 0,
	OPCurrency TEXT NOT NULL DEFAULT '',
	OPToPay INTEGER NOT NULL DEFAULT 0,
	OPBalance INTEGER NOT NULL DEFAULT 0,
	OPBalanceDate DATETIME NOT NULL DEFAULT '0000-00-00 00:00:00',
	OPReference TEXT NOT NULL DEFAULT '',
	IBAN TEXT NOT NULL DEFAULT '',
	BIC TEXT NOT NULL DEFAULT '',
	License TEXT NOT NULL DEFAULT '',
	GroupRegPos INTEGER NOT NULL DEFAULT 0,
	CreatedBy TEXT NOT NULL DEFAULT '',
	SEPAMandate TEXT NOT NULL DEFAULT '',
	Password TEXT NOT NULL DEFAULT '',
	Voucher TEXT NOT NULL DEFAULT '',
	GroupID INTEGER NOT NULL DEFAULT 0,
	Language TEXT NOT NULL DEFAULT '',
	PRIMARY KEY (ID AUTOINCREMENT)
);
CREATE INDEX IF NOT EXISTS idx_bib ON participants (Bib);
)sql";

}  // namespace qelserver::database::sqlite::internal

namespace qelserver::database::sqlite {

namespace {

namespace errors = lib::log::errors;
using dbmodel::ParticipantUpdateOptions;
using eventmodel::Participant;

// A member of a participant record (or of an update) and how it converts to its column.
template <class R>
using ParticipantMember = std::variant<std::int64_t R::*, std::string R::*, dbmodel::Date R::*, dbmodel::DateTime R::*,
                                       dbmodel::Decimal R::*>;

template <class R>
Value participantValue(const R& r, const ParticipantMember<R>& m) {
    return std::visit(
        [&](auto pm) -> Value {
            const auto& v = r.*pm;
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, dbmodel::Date>)
                return internal::DateColumnValue(v);
            else if constexpr (std::is_same_v<T, dbmodel::DateTime>)
                return internal::DateTimeColumnValue(v);
            else if constexpr (std::is_same_v<T, dbmodel::Decimal>)
                return v.Raw();
            else
                return v;
        },
        m);
}

struct ParticipantColumn {
    std::string_view name;
    ParticipantMember<Participant> member;
};

#define ZV_COL(Name) \
    ParticipantColumn { #Name, &Participant::Name }
// The columns in the order of the full read; the write order is the same without ID.
constexpr std::array<ParticipantColumn, 49> kParticipantColumns = {
    ZV_COL(ID),           ZV_COL(Bib),          ZV_COL(ForeignKey),
    ZV_COL(Transponder1), ZV_COL(Transponder2), ZV_COL(RegNo),
    ZV_COL(Title),        ZV_COL(Lastname),     ZV_COL(Firstname),
    ZV_COL(Sex),          ZV_COL(DateOfBirth),  ZV_COL(Street),
    ZV_COL(ZIP),          ZV_COL(City),         ParticipantColumn{"State", &Participant::State2},
    ZV_COL(Country),      ZV_COL(Nation),       ZV_COL(AgeGroup1),
    ZV_COL(AgeGroup2),    ZV_COL(AgeGroup3),    ZV_COL(Club),
    ZV_COL(Contest),      ZV_COL(Status),       ZV_COL(Booleans),
    ZV_COL(PaidEntryFee), ZV_COL(Phone),        ZV_COL(CellPhone),
    ZV_COL(SendSMS),      ZV_COL(Email),        ZV_COL(AccountNo),
    ZV_COL(BranchNo),     ZV_COL(Bankname),     ZV_COL(AccountOwner),
    ZV_COL(Comment),      ZV_COL(Created),      ZV_COL(Modified),
    ZV_COL(Uploaded),     ZV_COL(ForeignID),    ZV_COL(OPJSON),
    ZV_COL(IBAN),         ZV_COL(BIC),          ZV_COL(License),
    ZV_COL(GroupRegPos),  ZV_COL(CreatedBy),    ZV_COL(SEPAMandate),
    ZV_COL(Password),     ZV_COL(Voucher),      ZV_COL(GroupID),
    ZV_COL(Language),
};
#undef ZV_COL

constexpr std::array<std::string_view, 49> kParticipantColumnNames = [] {
    std::array<std::string_view, 49> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kParticipantColumns[i].name;
    return names;
}();

// The columns written as point-in-time texts (DateOfBirth, Created, Modified, Uploaded).
constexpr std::size_t kParticipantTimeColumns = [] {
    std::size_t n = 0;
    for (const auto& c : kParticipantColumns)
        n += std::holds_alternative<dbmodel::Date Participant::*>(c.member) ||
             std::holds_alternative<dbmodel::DateTime Participant::*>(c.member);
    return n;
}();

// The full read and the three statements of ParticipantCreateOrUpdate, built once.
const Result<Statement> kParticipantsSelectAllBuilt =
    Builder::Select(std::span<const std::string_view>(kParticipantColumnNames)).From("participants").Build();
const FixedSQL kParticipantsSelectAll(kParticipantsSelectAllBuilt ? kParticipantsSelectAllBuilt->sql : std::string());
const FixedUpsert kParticipantUpsert("participants", "ID",
                                     std::span<const std::string_view>(kParticipantColumnNames).subspan(1));
const FixedSQL kParticipantsSelectBasics("SELECT ID, Bib, Contest FROM participants");

// One assignment of an update: its flag, value and column.
struct ParticipantAssignment {
    std::string_view column;
    bool ParticipantUpdateOptions::*flag;
    ParticipantMember<ParticipantUpdateOptions> value;
};

#define ZV_SET(Name) \
    ParticipantAssignment { #Name, &ParticipantUpdateOptions::Update##Name, &ParticipantUpdateOptions::Name }
// The fixed order of the assignments.
const std::array<ParticipantAssignment, 48> kParticipantAssignments = {
    ZV_SET(Bib),
    ZV_SET(ForeignKey),
    ZV_SET(Transponder1),
    ZV_SET(Transponder2),
    ZV_SET(RegNo),
    ZV_SET(Title),
    ZV_SET(Lastname),
    ZV_SET(Firstname),
    ZV_SET(Sex),
    ZV_SET(DateOfBirth),
    ZV_SET(Street),
    ZV_SET(ZIP),
    ZV_SET(City),
    ZV_SET(Country),
    ZV_SET(Nation),
    ZV_SET(AgeGroup1),
    ZV_SET(AgeGroup2),
    ZV_SET(Club),
    ZV_SET(Contest),
    ZV_SET(Status),
    ZV_SET(Booleans),
    ZV_SET(PaidEntryFee),
    ZV_SET(Phone),
    ZV_SET(CellPhone),
    ZV_SET(SendSMS),
    ZV_SET(Email),
    ZV_SET(AccountNo),
    ZV_SET(BranchNo),
    ZV_SET(Bankname),
    ZV_SET(AccountOwner),
    ZV_SET(Comment),
    ZV_SET(Created),
    ZV_SET(Modified),
    ZV_SET(Uploaded),
    ZV_SET(ForeignID),
    ZV_SET(OPJSON),
    ZV_SET(IBAN),
    ZV_SET(BIC),
    ZV_SET(License),
    ZV_SET(GroupRegPos),
    ZV_SET(CreatedBy),
    ZV_SET(SEPAMandate),
    ZV_SET(AgeGroup3),
    ZV_SET(Password),
    ZV_SET(GroupID),
    ZV_SET(Voucher),
    ParticipantAssignment{"State", &ParticipantUpdateOptions::UpdateState2, &ParticipantUpdateOptions::State2},
    ZV_SET(Language),
};
#undef ZV_SET

// The values of columns 2 to 49 of p, in column order, bound straight from p: texts by reference, the
// point-in-time texts written into `times`.
std::array<Arg, 48> participantArgs(const Participant& p, std::array<TimeText, kParticipantTimeColumns>& times) {
    std::array<Arg, 48> args;
    std::size_t t = 0;
    for (std::size_t i = 1; i < kParticipantColumns.size(); ++i) {
        args[i - 1] = std::visit(
            [&](auto pm) -> Arg {
                const auto& v = p.*pm;
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_same_v<T, dbmodel::Date>) {
                    return times[t++] = internal::DateColumnText(v);
                } else if constexpr (std::is_same_v<T, dbmodel::DateTime>) {
                    return times[t++] = internal::DateTimeColumnText(v);
                } else if constexpr (std::is_same_v<T, dbmodel::Decimal>) {
                    return v.Raw();
                } else {
                    return v;
                }
            },
            kParticipantColumns[i].member);
    }
    return args;
}

// Reads a row of the full read into p.
Result<void> participantModel(const Row& row, Participant& p) {
    for (std::size_t i = 0; i < kParticipantColumns.size(); ++i) {
        const int col = int(i);
        const Result<void> r = std::visit(
            [&](auto pm) -> Result<void> {
                auto& field = p.*pm;
                using T = std::remove_cvref_t<decltype(field)>;
                if constexpr (std::is_same_v<T, dbmodel::DateTime>) {
                    eventmodel::sqlvalue::TimePoint tp;
                    if (auto s = row.ScanColumn(col, tp); !s) return s;
                    field = internal::DateTimeFromColumn(tp);
                    return {};
                } else if constexpr (std::is_same_v<T, dbmodel::Decimal>) {
                    std::int64_t raw = 0;
                    if (auto s = row.ScanColumn(col, raw); !s) return s;
                    field = dbmodel::Decimal::FromRaw(raw);
                    return {};
                } else if constexpr (std::is_same_v<T, dbmodel::Date>) {
                    // Texts no read form fits (the default '0000-00-00') give an empty date.
                    if (!field.Scan(row.Value(col))) field = eventmodel::date::ZeroDate;
                    return {};
                } else {
                    return row.ScanColumn(col, field);
                }
            },
            kParticipantColumns[i].member);
        if (!r) return r;
    }
    return {};
}

// The six tables that hold rows of a participant, in the order they are cleared.
constexpr std::array<std::string_view, 6> kParticipantDeleteTables = {
    "customFieldValues", "history", "times", "rawdata", "overwriteValues", "participants"};

}  // namespace

Result<Refs<dbmodel::ParticipantBasics>> SQLite::ParticipantsLoadBasics() {
    return InStatementLevel([&]() -> Result<Refs<dbmodel::ParticipantBasics>> {
        Refs<dbmodel::ParticipantBasics> out;
        Error scanErr;
        auto r = QueryEach(kParticipantsSelectBasics, {}, [&](const Row& row) -> Result<void> {
            auto b = std::make_shared<dbmodel::ParticipantBasics>();
            if (auto s = row.Scan(b->ID, b->Bib); !s) return scanErr = s.error(), s;
            // A contest that is no integer fails the full load, not the open.
            std::optional<std::int64_t> contest;
            b->ContestRead = row.ScanColumn(2, contest).has_value();
            b->Contest = b->ContestRead ? contest.value_or(0) : 0;
            out.push_back(std::move(b));
            return {};
        });
        if (scanErr) return std::unexpected(scanErr);
        if (!r) return std::unexpected(errors::WithMsg(r.error(), "query failed"));
        return out;
    });
}

Result<Refs<Participant>> SQLite::ParticipantsLoad() {
    if (!kParticipantsSelectAllBuilt)
        return std::unexpected(errors::WithMsg(kParticipantsSelectAllBuilt.error(), "build query failed"));
    return LoadAll<Participant>(kParticipantsSelectAll, "participants", participantModel);
}

Result<std::int64_t> SQLite::ParticipantCreateOrUpdate(const Participant& p) {
    std::array<TimeText, kParticipantTimeColumns> times;
    const auto args = participantArgs(p, times);
    // Only one of its statements changes a row: inside a write job it needs no savepoint of its own.
    return InStatementLevel([&] { return insertOrUpdate(kParticipantUpsert, p.ID, args); });
}

Result<std::int64_t> SQLite::ParticipantReserveID() {
    // Raised before the level opens, so that reservations running together never share a temporary bib.
    const std::int32_t n = maxBibForReservedID_.fetch_add(1) + 1;
    return InLevel([&]() -> Result<std::int64_t> {
        constexpr std::array<std::string_view, 1> kBib = {"Bib"};
        const std::array<Value, 1> bib = {Value{std::int64_t{-n}}};
        auto id = insertOrUpdate("participants", "ID", 0, kBib, bib);
        if (!id) return id;
        if (auto r = Exec("DELETE FROM participants WHERE ID = ?", {Value{*id}}); !r)
            return std::unexpected(errors::WithMsg(r.error(), fmt::format("could not delete PID[{}] <nil>", *id)));
        return id;
    });
}

Result<void> SQLite::ParticipantsResetIDs() {
    return InLevel([&]() -> Result<void> {
        // Without its counter the table continues after the highest ID present, so no stored row is hit.
        if (auto r = Exec("DELETE FROM sqlite_sequence WHERE name = ?", {Value{std::string("participants")}}); !r)
            return std::unexpected(errors::WithMsg(r.error(), "could not reset auto inc <nil>"));
        return {};
    });
}

Result<void> SQLite::ParticipantDelete(const std::vector<std::int64_t>& ids) {
    // An empty list deletes nothing. Long lists go in chunks (SQLite's limit of bound values), all in
    // one level, so that either every row goes or none does.
    return InChunks(std::span<const std::int64_t>(ids), [&](std::span<const std::int64_t> chunk) -> Result<void> {
        for (const std::string_view table : kParticipantDeleteTables) {
            auto st = Builder::Delete(table).WhereIn(table == "participants" ? "ID" : "PID", chunk).Build();
            if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed: "));
            if (auto r = Exec(*st); !r)
                return std::unexpected(
                    errors::WithMsg(r.error(), fmt::format("could not delete PID[[{}]] <nil>", fmt::join(ids, " "))));
        }
        return {};
    });
}

Result<void> SQLite::ParticipantDeleteAll() {
    return InLevel([&]() -> Result<void> {
        for (const std::string_view table : kParticipantDeleteTables) {
            auto st = Builder::Delete(table).Build();
            if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed: "));
            if (auto r = Exec(*st); !r) return std::unexpected(errors::WithMsg(r.error(), "could not delete <nil>"));
        }
        return {};
    });
}

Result<void> SQLite::ParticipantUpdate(std::int64_t id, const std::vector<dbmodel::ParticipantUpdateOption>& options) {
    const auto o = dbmodel::Apply<ParticipantUpdateOptions>(options);
    // applyUpdateFilter: one assignment per flag that is on, in the fixed order.
    Builder b = Builder::Update("participants");
    bool any = false;
    for (const auto& a : kParticipantAssignments) {
        if (!(o.*a.flag)) continue;
        b.Set(a.column, participantValue(o, a.value));
        any = true;
    }
    if (!any) return {};
    auto st = b.WhereEquals("ID", id).Build();
    if (!st) return std::unexpected(errors::WithMsg(st.error(), "query build failed: "));
    return InStatementLevel([&]() -> Result<void> {
        if (auto r = Exec(*st); !r) return std::unexpected(errors::WithMsg(r.error(), "update failed: <nil>"));
        return {};
    });
}

}  // namespace qelserver::database::sqlite
