#include "qelserver/pkg/events/memdb/participants/participants.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "lib/log/log.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::memdb::participants {

namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
namespace dbmodel = database::dbmodel;
using entitytable::Refused;
using gen::IndexReader;
using gen::IndexWriter;

namespace {

Error pidNotFound(PartID pid) { return errors::New(fmt::format("pid {} not found", pid)); }

// The RegNo as a whole decimal number with an optional sign, saturated at the 64-bit limits; 0 for
// any other text.
std::int64_t regNoValue(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) negative = s.front() == '-', s.remove_prefix(1);
    if (s.empty()) return 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;
    bool saturated = false;
    for (const char c : s) {
        if (c < '0' || c > '9') return 0;
        const int d = c - '0';
        if (!saturated && v > (kMax - d) / 10) saturated = true;
        if (!saturated) v = v * 10 + d;
    }
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    return negative ? -v : v;
}

}  // namespace

Participants::Participants(gen::PartIDs& partIDs, database::Connection& db, gen::LogAugmentor& aug,
                           settings::Settings& settings, history::History& history, const Options& options)
    : partIDs_(partIDs),
      db_(db),
      aug_(aug),
      settings_(settings),
      history_(history),
      names_(options.names ? *options.names : NameProcessor()),
      addresses_(options.addresses ? *options.addresses : AddressProcessor()),
      customFields_(options.customFields),
      items_([this] { return load(); }, kParticipantsCacheTTL, kParticipantsMinKeyForMap,
             options.clock ? *options.clock : locked::CoarseClock()),
      dummies_(options.clock ? *options.clock : locked::CoarseClock()) {}

Result<std::unique_ptr<Participants>> Participants::NewParticipants(gen::PartIDs& partIDs, database::Connection& db,
                                                                    gen::LogAugmentor& aug,
                                                                    settings::Settings& settings,
                                                                    history::History& history, Options options) {
    std::unique_ptr<Participants> p(new Participants(partIDs, db, aug, settings, history, options));
    if (auto r = p->loadIndexes(); !r) return std::unexpected(std::move(r).error());
    return p;
}

Result<void> Participants::loadIndexes() {
    auto rows = db_.ParticipantsLoadBasics();
    if (!rows) return std::unexpected(std::move(rows).error());
    std::int64_t maxBib = 0, maxID = 0;
    for (const auto& r : *rows) maxBib = std::max(maxBib, r->Bib), maxID = std::max(maxID, r->ID);
    const auto n = static_cast<std::int64_t>(rows->size());
    std::vector<std::int64_t> contests;
    bool contestsRead = true;
    auto indexed = partIDs_.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
        bibs.Resize(maxBib + 10, n);
        return partIDs_.IDIndex->Write([&](IndexWriter& ids) -> Result<void> {
            ids.Resize(maxID + 10, n);
            // One block of handles in one lock of PartIDs; what is left (IDs indexed already) goes back.
            const PartIDList block = partIDs_.GetNewMulti(n);
            std::size_t used = 0;
            struct GiveBack {
                gen::PartIDs& partIDs;
                const PartIDList& block;
                const std::size_t& used;
                ~GiveBack() {
                    for (std::size_t i = used; i < block.size(); ++i) partIDs.Remove(block[i]);
                }
            } giveBack{partIDs_, block, used};
            for (const auto& r : *rows) {
                if (ids.Get(r->ID).second) continue;
                const PartID pid = block[used++];
                // A negative bib has no place in the index (a left-over reservation, or written by
                // another program); the participant stays reachable by its ID.
                if (r->Bib < 0) {
                    auto e = lib::log::Warn();
                    aug_.AugmentLog(e)
                        .Int("ID", r->ID)
                        .Int("bib", r->Bib)
                        .Msg("participant with a negative bib left out of the bib index");
                } else if (auto s = bibs.Set(r->Bib, pid); !s) {
                    return s;
                }
                if (auto s = ids.Set(r->ID, pid); !s) return s;
                if (pid > 0) {
                    if (static_cast<std::size_t>(pid) >= contests.size())
                        contests.resize(static_cast<std::size_t>(pid) + 1);
                    contests[static_cast<std::size_t>(pid)] = r->Contest;
                }
                contestsRead = contestsRead && r->ContestRead;
            }
            return {};
        });
    });
    if (!indexed) return indexed;
    std::unique_lock lock(contestMu_);
    contestOf_ = std::move(contests);
    contestKnown_ = contestsRead;
    return {};
}

Participants::Row Participants::wrap(std::shared_ptr<eventmodel::Participant> record, PartID pid) {
    return std::make_shared<const Participant>(std::move(record), pid, &settings_);
}

Result<std::vector<std::pair<PartID, Participants::Row>>> Participants::load() {
    entitytable::LogInfo(aug_, "Start loading participants");
    auto rows = db_.ParticipantsLoad();
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<std::pair<PartID, Row>> out;
    out.reserve(rows->size());
    std::vector<std::size_t> unindexed;
    partIDs_.IDIndex->Read([&](const IndexReader& ids) {
        for (std::size_t i = 0; i < rows->size(); ++i) {
            auto& row = (*rows)[i];
            if (auto [pid, ok] = ids.Get(row->ID); ok) {
                out.emplace_back(pid, wrap(std::move(row), pid));
            } else {
                unindexed.push_back(i);
            }
        }
    });
    // A row the indexes do not know (written after the open by another way, or an add whose
    // second write failed) gets a handle of its own, so that it cannot block every later load.
    if (!unindexed.empty()) {
        auto r = partIDs_.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
            return partIDs_.IDIndex->Write([&](IndexWriter& ids) -> Result<void> {
                for (const std::size_t i : unindexed) {
                    auto& row = (*rows)[i];
                    const PartID pid = partIDs_.GetNew();
                    if (row->Bib >= 0) {
                        if (auto s = bibs.Set(row->Bib, pid); !s) return s;
                    }
                    if (auto s = ids.Set(row->ID, pid); !s) return s;
                    auto e = lib::log::Warn();
                    aug_.AugmentLog(e)
                        .Int("ID", row->ID)
                        .Int("pid", pid)
                        .Msg("participant without a handle indexed at loading");
                    out.emplace_back(pid, wrap(std::move(row), pid));
                }
                return {};
            });
        });
        if (!r) return std::unexpected(std::move(r).error());
    }
    entitytable::LogLoaded(aug_, "Participants loaded [%d]", rows->size());
    // load runs under the container's write lock, before any reader sees the rows.
    std::vector<std::int64_t> contests;
    for (const auto& [pid, row] : out) {
        if (pid <= 0) continue;
        if (static_cast<std::size_t>(pid) >= contests.size()) contests.resize(static_cast<std::size_t>(pid) + 1);
        contests[static_cast<std::size_t>(pid)] = row->Contest();
    }
    std::unique_lock lock(contestMu_);
    contestOf_ = std::move(contests);
    contestKnown_ = true;
    return out;
}

void Participants::putRow(Writer& wr, PartID pid, Row row) {
    if (pid > 0) {
        std::unique_lock lock(contestMu_);
        if (static_cast<std::size_t>(pid) >= contestOf_.size()) contestOf_.resize(static_cast<std::size_t>(pid) + 1);
        contestOf_[static_cast<std::size_t>(pid)] = row ? row->Contest() : 0;
    }
    wr.Set(pid, std::move(row));
}

void Participants::dropRow(Writer& wr, PartID pid) {
    {
        std::unique_lock lock(contestMu_);
        if (pid > 0 && static_cast<std::size_t>(pid) < contestOf_.size()) contestOf_[static_cast<std::size_t>(pid)] = 0;
    }
    wr.Remove(pid);
}

const Participants::Row* Participants::lookup(const Reader& rd, PartID pid) const {
    if (pid <= 0) return nullptr;
    const Row* r = rd.Get(pid);
    return r != nullptr && *r ? r : nullptr;
}

eventmodel::DateTime Participants::nowInEventZone() {
    return eventmodel::DateTime(
        eventmodel::zone::Time::Now().In(settings_.TimeZone()).Round(std::chrono::milliseconds(1)), true);
}

// ---- reads ----

Result<std::shared_ptr<const eventmodel::Participant>> Participants::Get(PartID pid) {
    if (pid < 0) {
        const Row d = dummyByPID(pid);
        if (!d) return std::unexpected(Refused("pid not found"));
        return d->Data();
    }
    return items_.Read([&](const Reader& rd) -> Result<std::shared_ptr<const eventmodel::Participant>> {
        const Row* r = lookup(rd, pid);
        if (r == nullptr) return std::unexpected(Refused("pid not found"));
        return (*r)->Data();
    });
}

Result<Participants::Row> Participants::ParticipantByPID(PartID pid) {
    if (pid < 0) {
        Row d = dummyByPID(pid);
        if (!d) return std::unexpected(pidNotFound(pid));
        return d;
    }
    return items_.Read([&](const Reader& rd) -> Result<Row> {
        const Row* r = lookup(rd, pid);
        if (r == nullptr) return std::unexpected(pidNotFound(pid));
        return *r;
    });
}

Result<std::vector<Participants::Row>> Participants::ParticipantsByPIDs(const PartIDList& pids) {
    std::vector<Row> out(pids.size());
    auto done = VisitByPIDs(pids, [&](std::size_t i, const Row& r) { out[i] = r; });
    if (!done) return std::unexpected(std::move(done).error());
    return out;
}

Result<void> Participants::ContestsByPIDs(const PartIDList& pids, std::vector<std::int64_t>& contests) {
    contests.assign(pids.size(), 0);
    bool anyDummy = false;
    // Returns false, reading nothing, while the column is not known.
    const auto readColumn = [&] {
        std::shared_lock lock(contestMu_);
        if (!contestKnown_) return false;
        const std::size_t size = contestOf_.size();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const PartID pid = pids[i];
            if (pid > 0 && static_cast<std::size_t>(pid) < size)
                contests[i] = contestOf_[static_cast<std::size_t>(pid)];
            anyDummy = anyDummy || pid < 0;
        }
        return true;
    };
    if (!readColumn()) {
        // The load that makes the column known.
        auto done = items_.Read([&](const Reader&) -> Result<void> {
            (void)readColumn();
            return {};
        });
        if (!done) {
            contests.assign(pids.size(), 0);
            return done;
        }
    }
    // Temporary records after the container's lock, as VisitByPIDs reads them.
    if (anyDummy) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] >= 0) continue;
            if (const Row d = dummyByPID(pids[i])) contests[i] = d->Contest();
        }
    }
    return {};
}

std::pair<PartID, bool> Participants::PIDByBib(std::int64_t bib) const { return partIDs_.BibIndex->Get(bib); }

std::pair<PartID, bool> Participants::PIDByID(std::int64_t id) const { return partIDs_.IDIndex->Get(id); }

Result<std::int64_t> Participants::BibByPID(PartID pid) {
    auto p = ParticipantByPID(pid);
    if (!p) return std::unexpected(std::move(p).error());
    return (*p)->Bib();
}

Result<std::int64_t> Participants::IDByPID(PartID pid) {
    auto p = ParticipantByPID(pid);
    if (!p) return std::unexpected(std::move(p).error());
    return (*p)->ID();
}

std::int64_t Participants::Count() const {
    return partIDs_.BibIndex->Read([](const IndexReader& bibs) { return bibs.Count(); });
}

Result<std::int64_t> Participants::MaxRegNo() {
    return items_.Read([](const Reader& rd) -> Result<std::int64_t> {
        std::int64_t best = 0;
        rd.Iterate([&](const Row& p) { best = std::max(best, regNoValue(p->RegNo())); });
        return best;
    });
}

// ---- changes ----

Result<eventmodel::Participant> Participants::NewParticipantModel() {
    eventmodel::Participant p;
    p.Created = nowInEventZone();
    p.Modified = p.Created;
    p.DateOfBirth = eventmodel::date::ZeroDate;
    auto propose = settings_.GetValueExt("PartProposeCountryNation", 0, 0);
    if (!propose) return std::unexpected(std::move(propose).error());
    if (variant::IsEmpty(*propose) || propose->toBool()) {
        auto country = settings_.GetValueExt("EventCountry", 0, 0);
        if (!country) return std::unexpected(std::move(country).error());
        p.Country = country->toString();
        p.Nation = p.Country;
    }
    auto fee = settings_.GetValueExt("PartEntryFeeDefault", 0, 0);
    if (!fee) return std::unexpected(std::move(fee).error());
    if (fee->toBool()) p.SetFlag(eventmodel::participant::kEntryFeePaid, true);
    auto certificate = settings_.GetValueExt("PartCertificateDefault", 0, 0);
    if (!certificate) return std::unexpected(std::move(certificate).error());
    if (certificate->toBool()) p.SetFlag(eventmodel::participant::kCertificate, true);
    return p;
}

Result<PartID> Participants::Add(std::shared_ptr<eventmodel::Participant> record) {
    if (!record) return std::unexpected(Refused("item must be set"));
    if (record->Bib <= 0) return std::unexpected(Refused("bib must not be negative"));
    if (record->Bib > participant::kMaxBib)
        return std::unexpected(Refused(fmt::format("bib '{}' out of range", record->Bib)));
    return items_.Write([&](Writer& wr) -> Result<PartID> {
        if (PIDByBib(record->Bib).second) return std::unexpected(Refused("bib in use"));
        // Writing under an ID another participant holds would overwrite that participant's row.
        if (record->ID != 0 && PIDByID(record->ID).second)
            return std::unexpected(Refused(fmt::format("participant ID {} in use", record->ID)));
        auto id = db_.ParticipantCreateOrUpdate(*record);
        if (!id) return std::unexpected(std::move(id).error());
        record->ID = *id;
        const PartID pid = partIDs_.GetNew();
        // Indexed before the second write: the row is in the file now and must keep its handle.
        auto indexed = partIDs_.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
            return partIDs_.IDIndex->Write([&](IndexWriter& ids) -> Result<void> {
                if (auto s = bibs.Set(record->Bib, pid); !s) return s;
                return ids.Set(*id, pid);
            });
        });
        if (!indexed) return std::unexpected(std::move(indexed).error());
        auto group = db_.ParticipantUpdate(*id, {dbmodel::ParticipantUpdateGroupID(*id)});
        if (group) record->GroupID = *id;  // else memory keeps the group the file holds
        putRow(wr, pid, wrap(std::move(record), pid));
        if (!group) return std::unexpected(std::move(group).error());
        return pid;
    });
}

Result<void> Participants::Delete(const PartIDList& pids) {
    if (pids.empty()) return {};
    return items_.Write([&](Writer& wr) -> Result<void> {
        std::vector<std::int64_t> ids;
        std::vector<std::int64_t> bibs;
        ids.reserve(pids.size()), bibs.reserve(pids.size());
        for (const PartID pid : pids) {
            const Row* r = lookup(wr, pid);
            if (r == nullptr) return std::unexpected(Refused("pid not found"));
            ids.push_back((*r)->ID());
            bibs.push_back((*r)->Bib());
        }
        if (auto d = db_.ParticipantDelete(ids); !d) return d;
        partIDs_.BibIndex->Write([&](IndexWriter& bibIndex) {
            partIDs_.IDIndex->Write([&](IndexWriter& idIndex) {
                for (std::size_t i = 0; i < pids.size(); ++i) {
                    if (bibIndex.Get(bibs[i]).first == pids[i]) bibIndex.Remove(bibs[i]);
                    idIndex.Remove(ids[i]);
                }
            });
        });
        for (const PartID pid : pids) {
            partIDs_.Remove(pid);
            dropRow(wr, pid);
        }
        return {};
    });
}

Result<void> Participants::DeleteAll() {
    entitytable::LogInfo(aug_, "removing all participants");
    return items_.Write([&](Writer& wr) -> Result<void> {
        if (auto d = db_.ParticipantDeleteAll(); !d) return d;
        partIDs_.RemoveAll();
        partIDs_.BibIndex->Clear();
        partIDs_.IDIndex->Clear();
        wr.Clear();
        std::unique_lock lock(contestMu_);
        contestOf_.clear();
        contestKnown_ = true;
        return {};
    });
}

Result<std::int64_t> Participants::ChangeBib(PartID pid, const Variant& value, bool noHistory, const QELJob& job) {
    if (pid <= 0) return std::unexpected(pidNotFound(pid));  // temporary records have no stored bib
    auto w = ParticipantByPID(pid);
    if (!w) return std::unexpected(std::move(w).error());
    const std::int64_t bib = value.toInt();
    if (bib == (*w)->Bib()) return bib;
    if (bib <= 0) return std::unexpected(Refused("bib must not be negative"));
    if (bib > participant::kMaxBib) return std::unexpected(Refused(fmt::format("bib '{}' out of range", bib)));
    std::int64_t id = 0, old = 0;
    auto changed = items_.Write([&](Writer& wr) -> Result<void> {
        const Row* cur = lookup(wr, pid);
        if (cur == nullptr) return std::unexpected(pidNotFound(pid));
        if (PIDByBib(bib).second) return std::unexpected(Refused("Bib existing"));
        id = (*cur)->ID(), old = (*cur)->Bib();
        if (auto u = db_.ParticipantUpdate(id, {dbmodel::ParticipantUpdateBib(bib)}); !u) return u;
        auto copy = (*cur)->Copy();
        copy->ChangeField(participant::kBib, variant::RInt(bib));
        putRow(wr, pid, std::move(copy));
        return partIDs_.BibIndex->Write([&](IndexWriter& bibs) -> Result<void> {
            if (bibs.Get(old).first == pid) bibs.Remove(old);
            return bibs.Set(bib, pid);
        });
    });
    if (!changed) return std::unexpected(std::move(changed).error());
    if (!noHistory) {
        if (auto h = history_.Add(id, participant::kBib, variant::RInt(old), variant::RInt(bib), job.UserNameForHistory,
                                  job.ConnectionName);
            !h)
            return std::unexpected(std::move(h).error());
    }
    return bib;
}

UpdateResult Participants::UpdateParticipant(PartID pid, const std::map<SubField, Variant>& changes, bool noHistory,
                                             bool otherChanges, const QELJob& job) {
    UpdateResult out;
    if (pid <= 0) return {false, pidNotFound(pid)};
    auto stored = ParticipantByPID(pid);
    if (!stored) return {false, std::move(stored).error()};
    const Participant& before = **stored;
    auto copy = before.Copy();

    struct HistoryRow {
        SubField field;
        Variant oldValue, newValue;
    };
    std::vector<dbmodel::ParticipantUpdateOption> options;
    std::vector<HistoryRow> historyRows;
    bool other = otherChanges;
    for (const auto& [field, value] : changes) {
        if (field == participant::kBib) {
            // The bib goes to the file and memory at once, with its own history row.
            auto bib = ChangeBib(pid, value, noHistory, job);
            if (!bib) return {false, std::move(bib).error()};
            if (*bib != copy->Bib()) {
                copy->ChangeField(participant::kBib, variant::RInt(*bib));
                out.changed = other = true;
            }
            continue;
        }
        FieldChange c = copy->ChangeField(field, value);
        if (!c.changed) continue;
        out.changed = true;
        if (c.option) options.push_back(std::move(c.option));
        if (!noHistory) historyRows.push_back({field, std::move(c.oldValue), std::move(c.newValue)});
    }
    if (options.empty() && !other) return out;

    if (FieldChange m = copy->ChangeField(participant::kModified, variant::RDateTimeAsIs(nowInEventZone()));
        m.changed) {
        options.push_back(std::move(m.option));
        out.changed = true;
    }
    const std::int64_t id = copy->ID();
    if (auto u = db_.ParticipantUpdate(id, options); !u) return {out.changed, std::move(u).error()};
    auto put = items_.Write([&](Writer& wr) -> Result<void> {
        if (lookup(wr, pid) != nullptr) putRow(wr, pid, copy);
        return {};
    });
    if (!put) return {out.changed, std::move(put).error()};

    for (const auto& h : historyRows) {
        if (auto r = history_.Add(id, h.field, h.oldValue, h.newValue, job.UserNameForHistory, job.ConnectionName); !r)
            return {out.changed, std::move(r).error()};
    }
    if ((before.Firstname() != copy->Firstname() || before.Sex() != copy->Sex()) && !copy->Sex().empty())
        names_.Add({copy->Firstname(), copy->Sex()});
    if ((before.ZIP() != copy->ZIP() || before.City() != copy->City() || before.Country() != copy->Country()) &&
        copy->City().find('_') == std::string::npos && copy->ZIP().find('_') == std::string::npos)
        addresses_.Add({copy->ZIP(), copy->City(), copy->Country()});
    return out;
}

Result<std::int64_t> Participants::ReserveID() { return db_.ParticipantReserveID(); }

Result<void> Participants::ResetIDs() { return db_.ParticipantsResetIDs(); }

}  // namespace qelserver::events::memdb::participants
