// entities: the sub-APIs of the event's configuration entities (bib ranges, chip file, contests, entry
// fees, exporters, rankings, raw-data rules, result definitions, splits, team scores, timing-point rules,
// timing points, vouchers). Each method is one "<entity>/<operation>" request; errors of the connection,
// of the event server and of decoding come back unchanged. Answers are kept only while the settings
// change counter stands still (every write of these entities raises it): contests, entry fees and
// splits in the client's cache, bib ranges and the chip file in a copy of their own that starts stale.
//
//   auto contests = client->Contests().Get(0);              // shared list; callers only read it
//   auto ranges = client->BibRanges().Get(0, 3);            // copies of the ranges of contest 3
//   auto id = client->ChipFile().GetIdentification("a1");  // upper-cased lookup in the kept file
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/subapis.h"

namespace lib::qelbase::qelclient {

using IDList = std::vector<std::int64_t>;

class BibRanges final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns copies of the kept ranges, refreshed first when the counter moved; a non-zero id or
    // contest keeps only the ranges with that ID or contest.
    lib::log::errors::Result<std::vector<eventmodel::BibRange>> Get(std::int64_t id, std::int64_t contest);
    // Saves the ranges ("bibranges/save"); returns their IDs.
    lib::log::errors::Result<IDList> Save(const std::vector<eventmodel::BibRange>& items);
    lib::log::errors::Error Delete(std::int64_t id);

private:
    lib::log::errors::Error refresh();

    std::shared_mutex mu_;  // kept_ and the fetch that fills it
    std::vector<eventmodel::BibRange> kept_;
    std::atomic<std::int64_t> keptMID_{-1};  // counter of the fetch; -1: never fetched
};

class ChipFile final : public SubAPI {
public:
    using SubAPI::SubAPI;
    using Entries = std::vector<eventmodel::ChipFileEntry>;

    // Return what the kept chip file holds, refreshed first when the counter moved.
    lib::log::errors::Result<std::size_t> Count();
    // The kept entries themselves, shared: callers only read them.
    lib::log::errors::Result<std::shared_ptr<const Entries>> Get();
    // Returns the identification of the transponder (any letter case; the last entry of a code wins).
    lib::log::errors::Result<std::optional<std::string>> GetIdentification(std::string_view transponder);
    // Returns the transponders of the identification (any letter case), several joined by ";".
    lib::log::errors::Result<std::optional<std::string>> GetTransponder(std::string_view identification);
    // Returns the event setting "ChipFileSearchTransponder" as kept with the file.
    lib::log::errors::Result<bool> ModeSearchTransponder();
    // Stores the entries as the event's chip file ("chipfile/save", lines "code;identification" joined by
    // CR LF); the kept copy is refreshed at the next read.
    lib::log::errors::Error Save(const Entries& items);

private:
    struct Kept {
        Entries items;
        std::map<std::string, std::string, std::less<>> byTransponder;     // upper-cased code -> identification
        std::map<std::string, std::string, std::less<>> byIdentification;  // upper-cased identification -> codes
        bool searchTransponder = false;
    };
    lib::log::errors::Result<std::shared_ptr<const Kept>> current();

    std::shared_mutex mu_;
    std::shared_ptr<const Kept> kept_ = std::make_shared<const Kept>();
    std::atomic<std::int64_t> keptMID_{-1};
};

class Contests final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;
    using List = std::vector<eventmodel::Contest>;

    // Returns all contests (id 0) or the one with the ID as a list of one ("contests/get"), cached
    // under "CONTEST" and the ID; the list is shared: callers only read it.
    lib::log::errors::Result<std::shared_ptr<const List>> Get(std::int64_t id);
    // Saves the contest, stored before under oldID (0: new) ("contests/save?OldID=").
    lib::log::errors::Error Save(const eventmodel::Contest& contest, std::int64_t oldID);
    lib::log::errors::Error Delete(std::int64_t id);
};

class EntryFees final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;
    using List = std::vector<eventmodel::EntryFee>;

    // Returns every entry fee ("entryfees/get"), cached under "ENTRYFEES"; shared: callers only read it.
    lib::log::errors::Result<std::shared_ptr<const List>> GetAll();
    lib::log::errors::Result<IDList> Save(const List& items);
    lib::log::errors::Error Delete(std::int64_t id);
};

class Exporters final : public SubAPI {
public:
    using SubAPI::SubAPI;

    // Returns the exporter; "invalid id" (400) for an ID of 0 or below, unsent; "exporter not found"
    // (404) when the answer is empty.
    lib::log::errors::Result<eventmodel::Exporter> Get(std::int64_t id);
    lib::log::errors::Result<std::vector<eventmodel::Exporter>> GetAll();
    // Saves the exporter; returns its ID.
    lib::log::errors::Result<std::int64_t> Save(const eventmodel::Exporter& item);
    lib::log::errors::Error Delete(std::int64_t id);
};

class Rankings final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::Ranking>> GetAll();
    lib::log::errors::Result<IDList> Save(const std::vector<eventmodel::Ranking>& items);
    lib::log::errors::Error Delete(std::int64_t id);
};

class RawDataRules final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::RawDataRule>> GetAll();
    lib::log::errors::Result<IDList> Save(const std::vector<eventmodel::RawDataRule>& items);
    lib::log::errors::Error Delete(std::int64_t id);
};

class Results final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::Result>> Get();
    // Saves the result definitions, each under its own ID.
    lib::log::errors::Error Save(const std::vector<eventmodel::Result>& items);
    lib::log::errors::Error Delete(std::int64_t id);
};

class Splits final : public CachedSubAPI {
public:
    using CachedSubAPI::CachedSubAPI;
    using List = std::vector<eventmodel::Split>;

    // Returns every split ("splits/get"), cached under "SPLITS" and "ALL"; shared: callers only read it.
    lib::log::errors::Result<std::shared_ptr<const List>> GetAll();
    lib::log::errors::Result<IDList> Save(const List& items);
    // Deletes the splits of the IDs in one request (the IDs joined by ",").
    lib::log::errors::Error Delete(const IDList& ids);
};

class TeamScores final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::TeamScore>> GetAll();
    // Saves the team score; returns its ID.
    lib::log::errors::Result<std::int64_t> Save(const eventmodel::TeamScore& item);
    lib::log::errors::Error Delete(std::int64_t id);
};

class TimingPointRules final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::TimingPointRule>> GetAll();
};

class TimingPoints final : public SubAPI {
public:
    using SubAPI::SubAPI;
    lib::log::errors::Result<std::vector<eventmodel::TimingPoint>> GetAll();
    // Saves the timing point, stored before under oldName (empty: new).
    lib::log::errors::Error Save(const eventmodel::TimingPoint& item, std::string_view oldName);
    lib::log::errors::Error Delete(std::string_view name);
};

class Vouchers final : public SubAPI {
public:
    using SubAPI::SubAPI;
    // Returns the vouchers with the code, all for an empty code; none when the server answers null.
    lib::log::errors::Result<std::vector<eventmodel::Voucher>> Get(std::string_view code);
};

}  // namespace lib::qelbase::qelclient
