#include "qelserver/pkg/events/memdb/history/history.h"

#include <array>

#include "eventmodel/history.h"

namespace qelserver::events::memdb::history {

namespace errors = lib::log::errors;
using eventmodel::variant::Variant;

std::vector<dbmodel::HistoryOption> HistoryOptionsFromFilter(const Filter& f) {
    std::vector<dbmodel::HistoryOption> o;
    if (!f.ID.empty()) o.push_back(dbmodel::HistoryOptionWithID(f.ID));
    if (!f.PID.empty()) o.push_back(dbmodel::HistoryOptionWithPID(f.PID));
    if (!f.Field.empty()) o.push_back(dbmodel::HistoryOptionWithField(f.Field));
    if (!f.OldValue.empty()) o.push_back(dbmodel::HistoryOptionWithOldValues(f.OldValue));
    if (!f.NewValue.empty()) o.push_back(dbmodel::HistoryOptionWithNewValues(f.NewValue));
    if (!f.Application.empty()) o.push_back(dbmodel::HistoryOptionWithApplications(f.Application));
    if (!f.User.empty()) o.push_back(dbmodel::HistoryOptionWithUsers(f.User));
    if (!f.From.IsZero()) o.push_back(dbmodel::HistoryOptionWithFrom(f.From));
    if (!f.To.IsZero()) o.push_back(dbmodel::HistoryOptionWithTo(f.To));
    return o;
}

bool OrderByValid(std::string_view orderBy) {
    static constexpr std::array<std::string_view, 8> kColumns = {"ID",       "PID",      "Timestamp", "User",
                                                                 "OldValue", "NewValue", "Field",     "Application"};
    // Split at every single blank: a doubled or trailing blank leaves an empty part, which fails.
    std::string_view column = orderBy;
    if (const auto blank = orderBy.find(' '); blank != std::string_view::npos) {
        column = orderBy.substr(0, blank);
        const std::string_view direction = orderBy.substr(blank + 1);
        if (direction.find(' ') != std::string_view::npos) return false;
        const auto upperIs = [&](std::string_view want) {
            if (direction.size() != want.size()) return false;
            for (std::size_t i = 0; i < want.size(); ++i) {
                const char c = direction[i];
                if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != want[i]) return false;
            }
            return true;
        };
        if (!upperIs("ASC") && !upperIs("DESC")) return false;
    }
    for (const auto c : kColumns)
        if (column == c) return true;
    return false;
}

Result<void> History::Add(std::int64_t participantID, std::int64_t field, const Variant& oldValue,
                          const Variant& newValue, std::string_view user, std::string_view application) {
    dbmodel::History row;
    row.PID = participantID;
    row.Timestamp = eventmodel::datetime::Now(true);
    row.Field = field;
    // Neither the text nor the stored digest of a password belongs in a log that every user with
    // history access can read; who changed it and when does.
    if (field != participant::kPassword) {
        row.OldValue = oldValue.toString();
        row.NewValue = newValue.toString();
    }
    row.User = user;
    row.Application = application;
    return db_.HistoryCreate(row);
}

Result<database::Refs<dbmodel::History>> History::Get(const Filter& filter, std::int64_t limit, std::int64_t offset,
                                                      std::string_view orderBy) {
    if (!orderBy.empty() && !OrderByValid(orderBy))
        return std::unexpected(errors::New("invalid order by", errors::ErrNo{-400}));
    auto options = HistoryOptionsFromFilter(filter);
    if (offset > 0) options.push_back(dbmodel::HistoryOptionWithOffset(offset));
    if (limit > 0) options.push_back(dbmodel::HistoryOptionWithLimit(limit));
    if (!orderBy.empty()) options.push_back(dbmodel::HistoryOptionWithOrderBy(std::string(orderBy)));
    return db_.HistoryLoadWithOptions(options);
}

Result<database::Refs<dbmodel::History>> History::GetByPID(std::int64_t participantID) {
    return db_.HistoryLoadByPID(participantID);
}

Result<std::int64_t> History::Count(const Filter& filter) {
    auto counts = db_.HistoryCount(HistoryOptionsFromFilter(filter));
    if (!counts) return std::unexpected(std::move(counts).error());
    std::int64_t n = 0;
    for (const auto& c : *counts) n += c->Count;
    return n;
}

Result<void> History::Delete(const Filter& filter) {
    const auto options = HistoryOptionsFromFilter(filter);
    // The file store refuses a delete without criteria; "delete everything" has its own operation.
    if (options.empty()) return db_.HistoryDeleteAll();
    return db_.HistoryDeleteWithOptions(options);
}

Result<void> History::ClearBankInformation(std::int64_t participantID, std::int64_t contestID) {
    static constexpr std::array<std::int64_t, 7> kBankFields = {
        participant::kBankname, participant::kAccountNo,   participant::kBranchNo,    participant::kIBAN,
        participant::kBIC,      participant::kSEPAMandate, participant::kAccountOwner};
    for (const std::int64_t field : kBankFields) {
        std::vector<dbmodel::HistoryOption> options{dbmodel::HistoryOptionWithField({field})};
        if (participantID != 0) options.push_back(dbmodel::HistoryOptionWithPID({participantID}));
        if (contestID != 0) options.push_back(dbmodel::HistoryOptionWithContest(contestID));
        if (auto r = db_.HistoryDeleteWithOptions(options); !r) return r;
    }
    return {};
}

}  // namespace qelserver::events::memdb::history
