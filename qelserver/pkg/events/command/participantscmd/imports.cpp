#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

#include "eventmodel/variant/compare.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/text.h"
#include "lib/information/information.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/command/participantscmd/internal/common.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/results/results.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace errors = lib::log::errors;
namespace participant = memdb::participants::participant;
namespace variant = eventmodel::variant;
using lib::qelbase::job::JobResult;

// Tables longer than this are written with a larger page cache, so that the pages they fill stay in
// memory until the commit.
constexpr std::size_t kBulkRows = 2'000;

Error importError(std::string msg) { return errors::New(std::move(msg), errors::ErrNo{-400}); }

bool emptyText(const Variant& v) { return v.toString().empty(); }

std::string joinTexts(const std::vector<Variant>& row, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ", ";
        out += row[i].toString();
    }
    return out;
}

// The participant field number of a parsed field, if it is one.
std::optional<participant::SubField> participantField(const engine::fields::FieldPtr& f) {
    if (!f) return std::nullopt;
    auto self = f->Self(nullptr);
    if (const auto* p = dynamic_cast<const engine::fields::participantfields::Field*>(self.get())) return p->SubField;
    return std::nullopt;
}

// The age-group set (1..3) a column writes, 0 for none.
int ageGroupSet(const engine::fields::FieldPtr& f) {
    if (!f) return 0;
    if (auto self = f->Self(nullptr);
        const auto* g = dynamic_cast<const engine::fields::agegroupfields::Field*>(self.get()))
        return g->AGSet;
    switch (participantField(f).value_or(-1)) {
        case participant::kAgeGroup1:
            return 1;
        case participant::kAgeGroup2:
            return 2;
        case participant::kAgeGroup3:
            return 3;
        default:
            return 0;
    }
}

// The header of an import table: one parsed field per column and the columns that mean something.
struct ImportHeader {
    std::vector<engine::fields::FieldPtr> fields;
    int bibCol = -1, contestCol = -1, sexCol = -1, firstNameCol = -1;
    std::size_t identityCols = 0;
};

ImportHeader readHeader(engine::Engine& e, const std::vector<Variant>& header, std::int64_t identityCols) {
    ImportHeader h;
    h.fields.reserve(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string name = header[c].toString();
        const auto col = static_cast<int>(c);
        if (internal::EqualFoldASCII(name, "Bib")) h.bibCol = col;
        if (internal::EqualFoldASCII(name, "Contest")) h.contestCol = col;
        h.fields.push_back(e.Fields->GetField(lib::helpers::TrimSpace(name), nullptr));
        const auto number = participantField(h.fields.back());
        if (number == participant::kSex && h.sexCol < 0) h.sexCol = col;
        if (number == participant::kFirstname && h.firstNameCol < 0) h.firstNameCol = col;
    }
    if (identityCols > 0) h.identityCols = std::min<std::size_t>(static_cast<std::size_t>(identityCols), header.size());
    return h;
}

// The participant each data row matches by the identity columns (0: none), through the fields'
// value indexes. Errors (-400): empty identities without add, a key twice in the table, a key that
// several participants share.
Result<std::vector<PartID>> matchIdentities(engine::Engine& e, const ImportTable& table, const ImportHeader& h,
                                            bool add) {
    const std::size_t n = h.identityCols;
    std::vector<std::shared_ptr<engine::indexes::index::Index>> indexes;
    for (std::size_t c = 0; c < n; ++c) indexes.push_back(e.Indexes->GetIndex(h.fields[c]));
    std::vector<PartID> matches(table.size(), 0);
    std::unordered_set<std::string> seen;
    seen.reserve(table.size());
    std::string key;
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto& row = table[r];
        if (row.size() != h.fields.size()) continue;
        key.clear();
        bool allEmpty = true;
        for (std::size_t c = 0; c < n; ++c) {
            const std::string text = row[c].toString();
            allEmpty = allEmpty && text.empty();
            key += lib::helpers::ToLower(text);
            key += '\x1f';
        }
        if (allEmpty) {
            if (!add) return std::unexpected(importError("participant mapping fields are empty in import data"));
            continue;
        }
        if (!seen.insert(key).second)
            return std::unexpected(
                importError("participant mapping fields are not unique in import data: " + joinTexts(row, n)));
        PartIDList found = indexes[0]->GetEqualArray(row[0]);
        for (std::size_t c = 1; c < n && !found.empty(); ++c)
            found = found.Intersect(indexes[c]->GetEqualArray(row[c]));
        if (found.size() > 1)
            return std::unexpected(
                importError("participant mapping fields are not unique in existing event: " + joinTexts(row, n)));
        if (found.size() == 1) matches[r] = found[0];
    }
    return matches;
}

// What a column's values mean to the import's checks of them.
enum class ColumnKind { kOther, kUnknown, kCountryCode, kCountryText, kDateOfBirth };

// A column whose field stores the number of the country its values name, one that keeps the text but
// is read as a country, the date of birth, or one that names no field the import can write.
ColumnKind columnKind(const engine::fields::FieldPtr& f) {
    if (!WritesField(f)) return ColumnKind::kUnknown;
    auto self = f->Self(nullptr);
    if (const auto* c = dynamic_cast<const engine::fields::countryfields::Field*>(self.get())) {
        auto source = c->GetSource() ? c->GetSource()->Self(nullptr) : nullptr;
        return dynamic_cast<const engine::fields::participantfields::Field*>(source.get()) ? ColumnKind::kCountryCode
                                                                                           : ColumnKind::kOther;
    }
    switch (participantField(f).value_or(-1)) {
        case participant::kNation:
        case participant::kCountry:
            return ColumnKind::kCountryText;
        case participant::kDateOfBirth:
            return ColumnKind::kDateOfBirth;
        default:
            return ColumnKind::kOther;
    }
}

// The rows an import did not take and the values it did not understand, each with its row (the
// heads are row 1).
class Warnings {
public:
    void Add(std::size_t row, std::string message) {
        list_.push_back({static_cast<std::int64_t>(row) + 1, std::move(message)});
    }
    // The values of the row that the import will not understand as they stand.
    void CheckValues(engine::Engine& e, const ImportTable& table, const std::vector<ColumnKind>& kinds, std::size_t r,
                     std::size_t fromCol) {
        const auto& row = table[r];
        for (std::size_t c = fromCol; c < kinds.size(); ++c) {
            if (kinds[c] == ColumnKind::kOther || kinds[c] == ColumnKind::kUnknown) continue;
            const std::string text = row[c].toString();
            if (text.empty()) continue;
            const std::string head = "'" + table[0][c].toString() + "'";
            switch (kinds[c]) {
                case ColumnKind::kCountryCode:
                    if (!lib::information::FindCountry(text))
                        Add(r, head + " '" + text + "' names no country: 0 was stored");
                    break;
                case ColumnKind::kCountryText:
                    if (!lib::information::FindCountry(text))
                        Add(r,
                            head + " '" + text + "' names no country: it was stored as written, without flag or codes");
                    break;
                case ColumnKind::kDateOfBirth:
                    if (row[c].getType() == variant::kTypeString && !parseAnyDate(e, text).IsDefined())
                        Add(r, head + " '" + text + "' is no date: the date of birth was left empty");
                    break;
                default:
                    break;
            }
        }
    }
    eventmodel::record::List<eventmodel::ImportWarning> Take() {
        if (list_.empty()) return std::nullopt;
        return std::move(list_);
    }

private:
    std::vector<eventmodel::ImportWarning> list_;
};

// Whether a bib cell holds a whole number above 0 (an empty one is allowed).
bool validBibCell(const Variant& cell) {
    const std::string text = cell.toString();
    if (text.empty()) return true;
    const std::int64_t v = cell.toInt();
    return v > 0 && (cell.getType() == variant::kTypeInt || text == std::to_string(v));
}

}  // namespace

JobResult Participants::Import(const ImportTable& table, bool add, bool update, std::int64_t identityCols,
                               const QELJob& job) {
    eventmodel::ImportResult result;
    if (table.empty()) return job.RespondObject(result);

    const ImportHeader h = readHeader(engine_, table[0], identityCols);
    std::vector<PartID> matches(table.size(), 0);
    if (h.identityCols > 0) {
        auto m = matchIdentities(engine_, table, h, add);
        if (!m) return job.RespondError(m.error());
        matches = std::move(*m);
    }
    if (h.bibCol >= 0) {
        for (std::size_t r = 1; r < table.size(); ++r) {
            const auto& row = table[r];
            if (row.size() != h.fields.size() || validBibCell(row[static_cast<std::size_t>(h.bibCol)])) continue;
            return job.RespondError(importError("invalid value for bib in import data: '" +
                                                row[static_cast<std::size_t>(h.bibCol)].toString() + "'"));
        }
    }
    auto contests = engine_.Contests->ExistingIDs();
    if (!contests) return job.RespondError(contests.error());
    const std::int64_t defaultContest = contests->size() == 1 ? contests->front() : 0;
    auto ranges = engine_.BibRanges->Get();
    if (!ranges) return job.RespondError(ranges.error());
    const bool useRanges = engine_.Settings->GetValueNoError("UseBibRanges").toBool() && !ranges->empty();
    const bool firstFree = engine_.Settings->GetValueNoError("BibProposal").toInt() == 1;
    const bool proposeSex = engine_.Settings->GetValueNoError("PartProposeSex").toBool();
    // The first-free bibs of one import only grow: with no column that writes bibs no row frees one, so
    // each search starts above the bib the last one gave, not at 1 again.
    const auto writesBibs = [](const engine::fields::FieldPtr& f) { return participantField(f) == participant::kBib; };
    const bool freeOnlyAbove = firstFree && !useRanges && std::none_of(h.fields.begin(), h.fields.end(), writesBibs);
    std::int64_t freeFrom = 0;
    const std::size_t columns = h.fields.size();
    std::vector<std::int64_t> ids;
    Warnings warnings;
    std::vector<ColumnKind> kinds;
    kinds.reserve(columns);
    for (std::size_t c = 0; c < columns; ++c) {
        kinds.push_back(columnKind(h.fields[c]));
        const std::string head = table[0][c].toString();
        if (kinds.back() == ColumnKind::kUnknown && !lib::helpers::TrimSpace(head).empty())
            warnings.Add(0, "'" + head + "' names no field an import can write: the column was not imported");
    }

    Error err = sync_.WriteJob(false, job, [&]() -> Error {
        struct BulkCache {
            database::Connection* db;
            ~BulkCache() {
                if (db) db->BulkWrite(false);
            }
        } bulk{table.size() > kBulkRows ? &engine_.Tables().DB() : nullptr};
        if (bulk.db) bulk.db->BulkWrite(true);
        // The matches were found before the job; a write in between may have changed them.
        if (h.identityCols > 0) {
            auto again = matchIdentities(engine_, table, h, add);
            if (!again || *again != matches) return importError("participants changed");
        }
        FieldValues changes;
        changes.reserve(columns + 1);
        for (std::size_t r = 1; r < table.size(); ++r) {
            const auto& row = table[r];
            if (std::all_of(row.begin(), row.end(), emptyText)) continue;
            if (row.size() != columns) {
                warnings.Add(r, std::to_string(row.size()) + " values for " + std::to_string(columns) +
                                    " columns: the row was not imported");
                continue;
            }
            std::int64_t bib = h.bibCol >= 0 ? row[static_cast<std::size_t>(h.bibCol)].toInt() : 0;
            std::int64_t contest = defaultContest;
            if (h.contestCol >= 0) {
                const Variant& cell = row[static_cast<std::size_t>(h.contestCol)];
                contest = cell.toInt();
                if (contest < 1) {
                    const std::string name = cell.toString();
                    auto byName = engine_.Contests->GetIDByName(name);
                    if (!byName) return byName.error();
                    contest = byName->value_or(defaultContest);
                    if (!*byName && !name.empty() && name != std::to_string(cell.toInt()))
                        warnings.Add(r, "'" + table[0][static_cast<std::size_t>(h.contestCol)].toString() + "' '" +
                                            name + "' names no contest: " +
                                            (defaultContest ? "the row went to the event's only contest"
                                                            : "the row has no contest"));
                }
            }

            PartID pid = 0;
            bool create = false, newBib = false;
            if (h.identityCols == 0) {
                auto [holder, held] = bib > 0 ? engine_.Participants->PIDByBib(bib) : std::pair<PartID, bool>{0, false};
                if (held) {
                    pid = holder;
                    if (!update)
                        warnings.Add(r, "bib " + std::to_string(bib) +
                                            " belongs to a participant of the event, who was not updated "
                                            "(updateParticipants is off)");
                } else if (!add) {
                    ids.push_back(0);
                    warnings.Add(r, (bib > 0 ? "no participant has bib " + std::to_string(bib)
                                             : std::string("the row has no bib")) +
                                        ": it was not added (addParticipants is off)");
                    continue;
                } else {
                    create = true;
                    newBib = bib <= 0;
                }
            } else if (matches[r] != 0) {
                pid = matches[r];
                if (!update)
                    warnings.Add(r,
                                 "matches a participant of the event, who was not updated (updateParticipants is off)");
            } else if (!add) {
                warnings.Add(r, "matches no participant: it was not added (addParticipants is off)");
                continue;
            } else {
                create = newBib = true;
            }
            if (!create) {
                auto id = engine_.Participants->IDByPID(pid);
                if (!id) return id.error();
                ids.push_back(*id);
                if (!update) continue;
                ++result.Updated;
            } else {
                if (newBib) {
                    auto chosen = useRanges ? GetNewBibInRangesForContest(firstFree, 0, contest)
                                            : GetNewBib(firstFree, 0, freeOnlyAbove ? freeFrom : 0);
                    if (!chosen) return chosen.error();
                    bib = *chosen;
                    if (freeOnlyAbove) freeFrom = bib + 1;
                }
                auto added = engine_.Participants->Add(bib, [&](eventmodel::Participant& p) {
                    p.Contest = contest;
                    p.CreatedBy = job.UserNameForHistory;
                });
                if (!added) return added.error;
                pid = added.pid;
                ++result.Added;
                auto id = engine_.Participants->IDByPID(pid);
                if (!id) return id.error();
                ids.push_back(*id);
            }

            warnings.CheckValues(engine_, table, kinds, r, create ? 0 : h.identityCols);
            changes.clear();
            bool groupGiven[4] = {false, false, false, false};
            int sexEntry = -1;
            const Variant* firstName = nullptr;
            for (std::size_t c = 0; c < columns; ++c) {
                if (!create && c < h.identityCols) continue;
                const auto col = static_cast<int>(c);
                if (col == h.contestCol) {
                    changes.emplace_back(h.fields[c], variant::RInt(contest));
                } else if (col == h.bibCol) {
                    if (emptyText(row[c])) continue;
                    changes.emplace_back(h.fields[c], row[c]);
                } else {
                    changes.emplace_back(h.fields[c], row[c]);
                }
                if (col == h.sexCol) sexEntry = static_cast<int>(changes.size()) - 1;
                if (col == h.firstNameCol) firstName = &row[c];
                groupGiven[ageGroupSet(h.fields[c])] = true;
            }

            std::shared_ptr<const eventmodel::Participant> before;
            if (!create) {
                auto rec = engine_.Participants->Get(pid);
                if (!rec) return rec.error();
                before = *rec;
            } else if (proposeSex && firstName != nullptr && !emptyText(*firstName) &&
                       (sexEntry < 0 || emptyText(changes[static_cast<std::size_t>(sexEntry)].second))) {
                if (auto sex = lib::information::GetSex(firstName->toString(), false); sex && !sex->empty()) {
                    if (sexEntry >= 0) {
                        changes[static_cast<std::size_t>(sexEntry)].second = variant::RString(*sex);
                    } else {
                        changes.emplace_back(engine_.Fields->GetField("Sex", nullptr), variant::RString(*sex));
                    }
                }
            }

            if (Error failed = UpdateParticipant(engine_, pid, changes, create, job)) {
                if (!create) return failed;
                // The row's own new participant goes again: a failed row leaves nothing behind.
                if (auto removed = engine_.Participants->Delete({pid}); !removed)
                    return errors::WithMsg(failed, removed.error().Text());
                --result.Added;
                ids.pop_back();
                return failed;
            }

            auto after = engine_.Participants->Get(pid);
            if (!after) return after.error();
            const eventmodel::Participant& now = **after;
            if (create || now.Sex != before->Sex || !(now.DateOfBirth == before->DateOfBirth) ||
                now.Contest != before->Contest) {
                // With no set given by a column, all three in one change of the participant; should that
                // fail, each set on its own, as one set's failure leaves the others to be assigned.
                if (groupGiven[1] || groupGiven[2] || groupGiven[3] ||
                    ReassignAgeGroups(0, pid, 0, false, create, job)) {
                    for (std::int64_t set = 1; set <= 3; ++set) {
                        if (!groupGiven[set]) (void)ReassignAgeGroups(0, pid, set, false, create, job);
                    }
                }
            }

            if (create && newBib && useRanges) {
                auto checked = GetNewBibInRangesForPID(firstFree, 1, 0, pid);
                if (!checked) return checked.error();
                if (*checked != bib) {
                    if (Error e = engine_.Participants
                                      ->UpdateParticipant(pid, {{participant::kBib, variant::RInt(*checked)}}, true,
                                                          false, job)
                                      .error)
                        return e;
                }
            }
        }
        return {};
    });
    if (err) return job.RespondError(err);
    if (!ids.empty()) result.PIDs = std::move(ids);
    result.Warnings = warnings.Take();
    return job.RespondObject(result);
}

// ---- import from another event file ----

namespace {

// The participant fields copied from the other event, in this order.
constexpr std::string_view kCopiedFields[] = {
    "Transponder1", "Transponder2", "RegNo",    "Lastname",     "Firstname",   "Sex",      "Street",       "State2",
    "ZIP",          "City",         "License",  "GroupRegPos",  "CreatedBy",   "Country",  "Nation",       "Club",
    "Contest",      "Status",       "Booleans", "SendSMS",      "ForeignID",   "Phone",    "CellPhone",    "Email",
    "AccountNo",    "BranchNo",     "IBAN",     "BIC",          "SEPAMandate", "Bankname", "AccountOwner", "Comment",
    "DateOfBirth",  "Created",      "Uploaded", "PaidEntryFee", "Language"};

// The other event's file as a temporary copy: created exclusively with mode 0600 in the system's temp
// folder under a name nobody else can have, and removed with its engine when the import is over.
class TemporaryEvent {
public:
    TemporaryEvent() = default;
    TemporaryEvent(const TemporaryEvent&) = delete;
    TemporaryEvent& operator=(const TemporaryEvent&) = delete;
    ~TemporaryEvent() {
        if (engine) (void)engine->Close(false);
        engine.reset();
        if (!path.empty()) ::unlink(path.c_str());
    }

    Error Write(std::string_view bytes, std::string_view eventID) {
        std::string id;  // a part of the name: letters and digits only
        for (char c : eventID) {
            if (std::isalnum(static_cast<unsigned char>(c))) id += c;
        }
        std::error_code ec;
        std::string dir = std::filesystem::temp_directory_path(ec).string();
        if (ec) dir = "/tmp";
        std::string name = dir;
        if (name.back() != '/') name += '/';
        name.append("import").append(id).append("-XXXXXX.qel");
        const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return errors::WithMsg(errors::FromErrno(errno), "could not create temporary engine");
        path = name;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Error err = errors::WithMsg(errors::FromErrno(errno), "could not write temporary engine");
                ::close(fd);
                return err;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return errors::WithMsg(errors::FromErrno(errno), "could not close temporary engine");
        return {};
    }

    std::string path;
    std::unique_ptr<engine::Engine> engine;
};

}  // namespace

Result<eventmodel::ImportResult> Participants::ImportQEL(std::string_view file, std::string_view filter,
                                                         std::string_view identity, bool add, bool update,
                                                         std::int64_t contestFrom, std::int64_t contestTo,
                                                         std::int64_t timesFrom, std::int64_t timesTo,
                                                         bool importRawData, const QELJob& job) {
    if (file.empty()) return std::unexpected(errors::New("no file given"));
    TemporaryEvent source;
    if (Error err = source.Write(file, engine_.Settings->EventID())) return std::unexpected(err);
    auto opened = engine::NewQELFile(source.path, nullptr);
    if (!opened)
        return std::unexpected(errors::Errorf("could not open file, error code %d", errors::No(opened.error())));
    source.engine = std::move(*opened);
    engine::Engine& src = *source.engine;

    auto srcPids = internal::Narrow(src, src.PartIDs().AllPIDs(), filter, contestFrom > 0 ? contestFrom : 0);
    if (!srcPids) return std::unexpected(srcPids.error());

    std::vector<engine::fields::FieldPtr> srcFields, dstFields;
    for (std::string_view name : kCopiedFields) {
        srcFields.push_back(src.Fields->GetField(name, nullptr));
        dstFields.push_back(engine_.Fields->GetField(name, nullptr));
    }
    constexpr std::size_t contestPair = 16;
    static_assert(kCopiedFields[contestPair] == "Contest");
    auto customNames = engine_.CustomFields->GetNames();
    if (!customNames) return std::unexpected(customNames.error());
    for (const std::string& name : *customNames) {
        auto inSource = src.CustomFields->GetByName(name);
        if (!inSource || !*inSource) continue;
        srcFields.push_back(src.Fields->GetField(name, nullptr));
        dstFields.push_back(engine_.Fields->GetField(name, nullptr));
    }

    std::vector<std::int64_t> times;
    if (timesFrom >= 0 && timesTo >= 0) {
        auto srcIDs = src.Results->Definitions().GetIDs(false);
        if (!srcIDs) return std::unexpected(srcIDs.error());
        if (timesFrom < 1) {
            auto dstIDs = engine_.Results->Definitions().GetIDs(true);
            if (!dstIDs) return std::unexpected(dstIDs.error());
            for (std::int64_t id : *srcIDs) {
                if (std::find(dstIDs->begin(), dstIDs->end(), id) != dstIDs->end()) times.push_back(id);
            }
        } else if (std::find(srcIDs->begin(), srcIDs->end(), timesFrom) != srcIDs->end()) {
            times.push_back(timesFrom);
        }
    }

    const std::string_view identityText = lib::helpers::TrimSpace(identity);
    const bool byBib = internal::EqualFoldASCII(identityText, "bib");
    const std::vector<std::string> identityNames =
        identityText.empty() || byBib ? std::vector<std::string>{} : lib::helpers::SplitFieldList(identityText);

    eventmodel::ImportResult result;
    Error err = sync_.WriteJob(true, job, [&]() -> Error {
        if (!srcPids->empty()) engine_.Dependencies->EntityDataChanged(engine_.Participants->EntityID(), 0);
        auto srcEnv = memdb::gen::NewGetValueEnv();
        auto dstEnv = memdb::gen::NewGetValueEnv();
        const PartIDList dstPids = engine_.PartIDs().AllPIDs();
        std::vector<engine::fields::FieldPtr> srcIdentity, dstIdentity;
        for (const std::string& name : identityNames) {
            srcIdentity.push_back(src.Fields->GetField(name, nullptr));
            dstIdentity.push_back(engine_.Fields->GetField(name, nullptr));
        }
        const auto srcKeys = engine::fields::MultiEvalArraySimple(*src.Fields, *srcPids, srcIdentity, srcEnv.get());
        const auto dstKeys = engine::fields::MultiEvalArraySimple(*engine_.Fields, dstPids, dstIdentity, dstEnv.get());
        const std::vector<engine::fields::FieldPtr> numbers{src.Fields->GetField("Contest", nullptr),
                                                            src.Fields->GetField("Bib", nullptr)};
        const auto srcNumbers = engine::fields::MultiEvalArraySimple(*src.Fields, *srcPids, numbers, srcEnv.get());
        const auto srcValues = engine::fields::MultiEvalArraySimple(*src.Fields, *srcPids, srcFields, srcEnv.get());

        FieldValues changes(dstFields.size());
        for (std::size_t i = 0; i < srcPids->size(); ++i) {
            const PartID from = (*srcPids)[i];
            const auto at = static_cast<std::int64_t>(i);
            const std::int64_t srcContest = srcNumbers[0]->Item(at).toInt();
            const std::int64_t srcBib = srcNumbers[1]->Item(at).toInt();

            PartID to = 0;
            if (byBib) {
                if (auto [holder, held] = engine_.Participants->PIDByBib(srcBib); held) to = holder;
            } else if (!srcIdentity.empty()) {
                for (std::size_t j = 0; j < dstPids.size() && to == 0; ++j) {
                    bool same = true;
                    for (std::size_t k = 0; k < srcIdentity.size() && same; ++k)
                        same = variant::Equals(srcKeys[k]->Item(at), dstKeys[k]->Item(static_cast<std::int64_t>(j)),
                                               false);
                    if (same) to = dstPids[j];
                }
            }

            bool created = false;
            if (to == 0 && add) {
                const std::int64_t bib = byBib ? srcBib : engine_.PartIDs().BibIndex->MaxExisting() + 1;
                auto added = engine_.Participants->Add(
                    bib, [&](eventmodel::Participant& p) { p.CreatedBy = job.UserNameForHistory; });
                if (!added) return added.error;
                to = added.pid;
                created = true;
                ++result.Added;
                if (contestTo == 0) {
                    auto have = engine_.Contests->GetByID(srcContest);
                    auto definition = src.Contests->GetByID(srcContest);
                    if ((!have || !*have) && definition && *definition) {
                        if (Error e = engine_.Contests->InsertChange(0, (*definition)->Model()).error) return e;
                    }
                }
            }
            if (to == 0) continue;

            if (created || update) {
                if (!created) ++result.Updated;
                for (std::size_t f = 0; f < dstFields.size(); ++f) changes[f] = {dstFields[f], srcValues[f]->Item(at)};
                if (contestTo > 0) changes[contestPair].second = variant::RInt(contestTo);
                if (Error e = UpdateParticipant(engine_, to, changes, created, job))
                    return errors::WithMsg(e, "error updating participant in destination file");
            }

            for (std::int64_t id : times) {
                const auto t = src.Results->GetTime(from, id, false, srcEnv.get());
                if (!t) continue;
                if (auto done =
                        engine_.Results->InsertChangeTime(to, timesTo > 0 ? timesTo : id, t->DecimalTime, t->InfoText,
                                                          created, job.UserNameForHistory, job.ConnectionName);
                    !done)
                    return done.error();
            }

            if (importRawData) {
                auto entries = src.RawData->GetEntries({from}, {}, 0, 0, "ID");
                if (!entries) return entries.error();
                auto targetID = engine_.Participants->IDByPID(to);
                if (!targetID) return targetID.error();
                for (const auto& entry : *entries) {
                    eventmodel::RawData copy = *entry;
                    copy.ID = 0;  // a new row of this event, never one of its own IDs
                    copy.PID = *targetID;
                    if (auto done = engine_.RawData->Add(copy); !done) return done.error();
                }
            }
        }
        return ReassignAgeGroups(0, 0, 0, true, false, job);
    });
    if (err) return std::unexpected(err);
    return result;
}

}  // namespace qelserver::events::command::participantscmd
