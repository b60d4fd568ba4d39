#include "qelserver/pkg/events/engine/engine.h"

#include <fmt/format.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/pagebuffer/pagebuffer.h"
#include "lib/helpers/tempfile/tempfile.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"
#include "qelserver/pkg/events/engine/fields/bibrangefields/bibrangefields.h"
#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"
#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"
#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"
#include "qelserver/pkg/events/engine/fields/entryfeefields/entryfeefields.h"
#include "qelserver/pkg/events/engine/fields/invoicefields/invoicefields.h"
#include "qelserver/pkg/events/engine/fields/onlinepaymentfields/onlinepaymentfields.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/engine/fields/positionfields/positionfields.h"
#include "qelserver/pkg/events/engine/fields/rawdatafields/rawdatafields.h"
#include "qelserver/pkg/events/engine/fields/selectorfields/selectorfields.h"
#include "qelserver/pkg/events/engine/fields/teamscorefields/teamscorefields.h"
#include "qelserver/pkg/events/engine/fields/timingpointfields/timingpointfields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/fields/voucherfields/voucherfields.h"
#include "qelserver/pkg/events/memdb/agegroups/agegroups.h"
#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"
#include "qelserver/pkg/events/memdb/contests/contests.h"
#include "qelserver/pkg/events/memdb/customfields/customfields.h"
#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"
#include "qelserver/pkg/events/memdb/exporters/exporters.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/rankings/rankings.h"
#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/memdb/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/memdb/results/results.h"
#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"
#include "qelserver/pkg/events/memdb/settings/setting/setting.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/splits/splits.h"
#include "qelserver/pkg/events/memdb/table/table.h"
#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine {

namespace errors = lib::log::errors;
using eventmodel::variant::RString;
using fields::IsFieldMode;

namespace {

// Returns the numbers of a version text with ".." appended, a part that is no number counting 0.
std::vector<std::int64_t> versionNumbers(std::string text) {
    text += "..";
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        std::int64_t n = 0;
        if (std::from_chars(part.data(), part.data() + part.size(), n).ec != std::errc{}) n = 0;
        out.push_back(n);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// Returns whether the first three numbers of a exceed those of b.
bool versionAbove(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (a[i] != b[i]) return a[i] > b[i];
    }
    return false;
}

// Returns the local time as YYYYMMDDhhmmss.mmm.
std::string timeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec, ms);
}

// A descriptor closed with its owner.
struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    UniqueFd(UniqueFd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Reads n bytes at the offset, fewer only at the file's end.
Result<std::size_t> preadFull(int fd, char* into, std::size_t n, std::uint64_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, into + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::unexpected(errors::FromErrno(errno, "read"));
        if (r == 0) break;
        got += std::size_t(r);
    }
    return got;
}

// A file's bytes in base64, encoded piece by piece as they are read, straight into the reader's room
// (whole groups of four characters for three bytes, so that the pieces join into one text); only a
// read with room for less than a group goes through a group of its own.
class Base64FileSource final : public lib::qelbase::job::ByteSource {
public:
    Base64FileSource(const lib::qelbase::job::SharedFd& fd, std::uint64_t size)
        : file_(fd, size), left_((size + 2) / 3 * 4) {}
    Result<std::size_t> Read(std::span<char> out) override {
        if (at_ == group_.size()) {
            if (out.size() >= 4) {
                auto n = encode(out.first(std::min(out.size() / 4, kPiece / 3) * 4));
                if (n) left_ -= *n;
                return n;
            }
            group_.resize(4);
            auto n = encode(group_);
            if (!n) return n;
            group_.resize(*n);
            at_ = 0;
        }
        const std::size_t n = std::min(out.size(), group_.size() - at_);
        group_.copy(out.data(), n, at_);
        at_ += n;
        left_ -= n;
        return n;
    }
    bool End() const override { return left_ == 0; }

private:
    // The most bytes of the file read at once.
    static constexpr std::size_t kPiece = 3 * 65536;

    // Encodes the next bytes of the file into out, three for every four characters of its room;
    // returns the characters.
    Result<std::size_t> encode(std::span<char> out) {
        // Whole groups of three but at the end: a short read is read on.
        const std::size_t want = out.size() / 4 * 3;
        std::size_t got = 0;
        while (got < want && !file_.End()) {
            auto n = file_.Read(std::span<char>(raw_.data() + got, want - got));
            if (!n) return n;
            got += *n;
        }
        return lib::helpers::EncodeBase64To(std::string_view(raw_.data(), got), out.data());
    }

    lib::qelbase::job::FileSource file_;
    std::uint64_t left_;
    lib::helpers::pagebuffer::PageBuffer raw_{kPiece};  // read from the copy's pages
    std::string group_;
    std::size_t at_ = 0;
};

// Packs the file as one zlib stream into another; returns the packed length.
Result<std::uint64_t> zlibCompressFile(int from, int to) {
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return std::unexpected(errors::New("zlib compression failed"));
    std::string in(1 << 16, '\0'), out(1 << 16, '\0');
    std::uint64_t at = 0, written = 0;
    int rc = Z_OK;
    for (bool last = false; rc != Z_STREAM_END;) {
        if (zs.avail_in == 0 && !last) {
            auto n = preadFull(from, in.data(), in.size(), at);
            if (!n) {
                deflateEnd(&zs);
                return std::unexpected(n.error());
            }
            at += *n;
            last = *n < in.size();
            zs.next_in = reinterpret_cast<Bytef*>(in.data());
            zs.avail_in = uInt(*n);
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = uInt(out.size());
        rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
        const std::size_t have = out.size() - zs.avail_out;
        for (std::size_t put = 0; put < have;) {
            const ssize_t w = ::write(to, out.data() + put, have - put);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                deflateEnd(&zs);
                return std::unexpected(errors::FromErrno(errno, "write"));
            }
            put += std::size_t(w);
        }
        written += have;
    }
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::unexpected(errors::New("zlib compression failed"));
    return written;
}

// Removes the file when it goes out of scope.
struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() { ::unlink(path.c_str()); }
};

// A handler the engine owns elsewhere, handed to the registry without a second owner.
template <class H>
std::shared_ptr<const fields::Handler> borrowed(const std::shared_ptr<H>& h) {
    // Aliasing an empty owner: the registry never keeps the part alive past the engine's own order.
    return std::shared_ptr<const fields::Handler>(std::shared_ptr<void>(), h.get());
}

// Answers the filter's time-set conjuncts ("[TimeSet4]", "[Finished]") from the results' calculators.
class ResultTimeSets final : public fields::expressions::TimeSetSource {
public:
    explicit ResultTimeSets(results::Results& results) : results_(results) {}
    std::optional<memdb::gen::PartIDList> GetTimeSetArray(std::int64_t resultID,
                                                          memdb::gen::GetValueEnv* env) const override {
        const auto calculator = results_.GetCalculator(resultID);
        if (!calculator) return std::nullopt;
        return calculator->GetTimeSetArray(env);
    }

private:
    results::Results& results_;
};

}  // namespace

Engine::Engine(std::string filename) : filename_(std::move(filename)) {}

Engine::~Engine() {
    // Parts go in the reverse order of building, before the tables they read.
    if (EventFields) Dependencies->Listeners().RemoveSettingChangedListener(EventFields.get());
    EventFields.reset();
    CountryFields.reset();
    BibRanges.reset();
    Triggers.reset();
    Expressions.reset();
    timeSets_.reset();
    EntryFees.reset();
    WebHooks.reset();
    Vouchers.reset();
    Table.reset();
    TimingPointRules.reset();
    TeamScores.reset();
    ResultFields.reset();
    Results.reset();
    OverwriteValues.reset();
    RawDataRules.reset();
    ForbiddenBibs.reset();
    Participants.reset();
    SplitFields.reset();
    Splits.reset();
    TimingPoints.reset();
    RawData.reset();
    Chipfile.reset();
    AgeGroups.reset();
    Indexes.reset();
    RankingFields.reset();
    Rankings.reset();
    Contests.reset();
    CustomFields.reset();
    UserFields.reset();
    deadlockMap_.reset();
    ModJobIDs.reset();
    Settings.reset();
    Dependencies.reset();
    Fields.reset();
    memDB_.reset();
}

Result<std::unique_ptr<Engine>> NewQELFile(const std::string& path, memdb::MemDB::FatalCallback onFatalError,
                                           memdb::OpenOptions options) {
    std::unique_ptr<Engine> e(new Engine(path));
    if (auto r = e->build(std::move(onFatalError), std::move(options)); !r) return std::unexpected(r.error());
    return e;
}

Result<void> Engine::build(memdb::MemDB::FatalCallback onFatalError, memdb::OpenOptions options) {
    memDB_ = std::make_unique<memdb::MemDB>();
    if (auto r = memDB_->Open(filename_, std::move(onFatalError), LogAugmentor, std::move(options)); !r) {
        memDB_.reset();
        return r;
    }
    auto& mdb = *memDB_;
    auto& handles = mdb.PartIDs();
    Fields = std::make_unique<fields::Fields>(LogAugmentor, handles);
    Dependencies = std::make_unique<dependencies::Dependencies>(*Fields, LogAugmentor);
    auto& graph = *Dependencies;
    Settings = std::make_unique<settings::Settings>(mdb.Settings(), &graph);
    Fields->SetSettings(Settings.get());
    ModJobIDs = modjobids::NewModJobIDs(LogAugmentor, graph.Listeners(), mdb.Settings());
    if (auto r = versionGate(); !r) {
        (void)mdb.Close(false);
        return r;
    }
    deadlockMap_ = fields::NewDeadlockMap();
    UserFields = std::make_shared<userfields::UserFields>(*Fields, &graph, LogAugmentor, Settings.get());
    CustomFields = std::make_unique<customfields::CustomFields>(mdb.CustomFields(), mdb.History(), handles, graph);
    Contests = std::make_unique<contests::Contests>(mdb.Contests(), graph);
    Rankings = std::make_unique<rankings::Rankings>(mdb.Rankings(),
                                                    rankings::calculator::References{.Fields = Fields.get(),
                                                                                     .PartIDs = &handles,
                                                                                     .Dependencies = &graph,
                                                                                     .LogAugmentor = &LogAugmentor,
                                                                                     .Contests = Contests.get(),
                                                                                     .DLM = deadlockMap_.get(),
                                                                                     .Now = {}});
    Indexes = std::make_unique<indexes::Indexes>(Settings.get(), handles, &graph, LogAugmentor);
    AgeGroups = std::make_unique<agegroups::AgeGroups>(mdb.AgeGroups(), graph);
    Chipfile = std::make_unique<chipfile::ChipFile>(mdb.ChipFile(), graph);
    RawData = std::make_unique<rawdata::RawData>(*Fields, handles, mdb.DB(), mdb.TimingPoints(), LogAugmentor,
                                                 *Settings, &graph);
    TimingPoints = std::make_unique<timingpoints::TimingPoints>(mdb.TimingPoints(), *Settings, graph);
    Splits = std::make_unique<splits::Splits>(*Fields, handles, mdb, LogAugmentor, graph, *Settings, *RawData,
                                              *deadlockMap_);
    Participants = std::make_unique<participants::Participants>(mdb.Participants(), graph);
    ForbiddenBibs = std::make_unique<participants::forbiddenbibs::ForbiddenBibs>(*Settings, &graph);
    RawDataRules = results::rawdatarules::NewRawDataRules(*Fields, graph, mdb.RawDataRules());
    OverwriteValues = results::overwritevalues::NewOverwriteValues(*Fields, mdb.OverwriteValues(), graph);
    Results =
        std::make_unique<results::Results>(*Fields, handles, mdb, LogAugmentor, *Settings, graph, Splits.get(),
                                           *TimingPoints, *RawData, *RawDataRules, *OverwriteValues, *deadlockMap_);
    ResultFields = std::make_shared<fields::resultfields::ResultFields>(*Results, *Fields);
    TeamScores = std::make_unique<teamscores::TeamScores>(
        mdb.TeamScores(), teamscores::calculator::References{.Fields = Fields.get(),
                                                             .Dependencies = &graph,
                                                             .LogAugmentor = &LogAugmentor,
                                                             .Results = Results.get(),
                                                             .TimingPoints = TimingPoints.get(),
                                                             .RawData = RawData.get(),
                                                             .Settings = Settings.get(),
                                                             .DLM = deadlockMap_.get(),
                                                             .Now = {}});
    TimingPointRules = std::make_unique<results::timingpointrules::TimingPointRules>(mdb.TimingPointRules(), graph);
    Table = table::NewTable(mdb.Table(), graph);
    Vouchers = std::make_unique<vouchers::Vouchers>(mdb.Vouchers(), graph);
    WebHooks = webhooks::NewWebHooks(mdb.Settings(), *Fields, LogAugmentor, graph.Listeners());
    EntryFees =
        std::make_unique<entryfees::EntryFees>(*Fields, mdb.EntryFees(), graph, *Vouchers, *ModJobIDs, *deadlockMap_);
    timeSets_ = std::make_unique<ResultTimeSets>(*Results);
    filterSources_ = {.partIDs = &handles,
                      .indexes = Indexes.get(),
                      .rankings = Rankings.get(),
                      .teamScores = TeamScores.get(),
                      .results = timeSets_.get()};
    Expressions = fields::expressions::NewExpressions(*Fields, Settings.get(), UserFields.get(), &filterSources_,
                                                      {.participants = Participants.get(),
                                                       .settings = Settings.get(),
                                                       .results = Results.get(),
                                                       .table = Table.get(),
                                                       .rankings = Rankings.get(),
                                                       .teamScores = TeamScores.get(),
                                                       .entryFees = EntryFees.get(),
                                                       .contests = Contests.get(),
                                                       .chipFile = Chipfile.get(),
                                                       .indexes = Indexes.get(),
                                                       .rawData = RawData.get(),
                                                       .timingPoints = TimingPoints.get(),
                                                       .splits = Splits.get()});
    Triggers = std::make_unique<triggers::Triggers>(*Fields, handles, graph, LogAugmentor, *Splits, mdb.Exporters(),
                                                    mdb.TimingPoints(), *Settings);
    addHandlers();
    return {};
}

Result<void> Engine::versionGate() {
    const std::string stored = eventmodel::variant::ToString(Settings->GetValueNoError("MinRequiredVersion"));
    const auto numbers = versionNumbers(stored);
    const int major = server::config::VersionMajor.load();
    if (major > 0) {
        const std::vector<std::int64_t> own{major, server::config::VersionMinor.load(),
                                            server::config::VersionRev.load()};
        if (versionAbove(numbers, own)) {
            std::string text;
            for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "." : "") + std::to_string(numbers[i]);
            return std::unexpected(errors::New("Version " + text + " or above required."));
        }
    }
    // A file that needs a newer program than the fixed minimum keeps its own requirement.
    if (versionAbove(numbers, versionNumbers(std::string(kMinRequiredVersion)))) return {};
    if (auto r = Settings->SaveValue("MinRequiredVersion", RString(kMinRequiredVersion), 0, 0); !r) {
        return std::unexpected(r.error());
    }
    return {};
}

void Engine::addHandlers() {
    auto& f = *Fields;
    const std::int64_t year = eventmodel::variant::ToDate(Settings->GetValueNoError("EventDate")).Year();
    const bool userNamesFirst = year >= kUserNamesFirstYear;
    auto participantFields =
        std::make_shared<fields::participantfields::ParticipantFields>(*Participants, CustomFields.get(), LogAugmentor);
    f.AddHandler(participantFields, IsFieldMode::kAll, false);
    f.AddHandler(std::make_shared<fields::valuefields::ValueFields>(), IsFieldMode::kAll, false);
    // The other families read these participant fields directly, outside the registry's cache.
    auto participantField = [&](std::string_view name) {
        return participantFields->GetField(name, IsFieldMode::kAll, nullptr);
    };
    const auto contest = participantField("CONTEST");
    auto contestFields = std::make_shared<fields::contestfields::ContestFields>(
        *Contests, contest, *Settings, LogAugmentor,
        [&store = Participants->GetStore()](const memdb::gen::PartIDList& pids, std::vector<std::int64_t>& ids) {
            return store.ContestsByPIDs(pids, ids);
        });
    f.AddHandler(contestFields, IsFieldMode::kAll, false);
    BibRanges =
        std::make_unique<bibranges::BibRanges>(f, participantField("BIB"), contest, memDB_->BibRanges(), *Dependencies);
    f.AddHandler(std::make_shared<fields::bibrangefields::BibRangeFields>(*BibRanges), IsFieldMode::kAll, false);
    CountryFields =
        std::make_shared<fields::countryfields::CountryFields>(participantField("NATION"), participantField("COUNTRY"));
    f.AddHandler(CountryFields, IsFieldMode::kAll, false);
    f.AddHandler(
        std::make_shared<fields::derivedfields::DerivedFields>(f, *Chipfile, *Settings, *Contests, LogAugmentor),
        IsFieldMode::kAll, false);
    f.AddHandler(std::make_shared<fields::entryfeefields::EntryFeeFields>(*EntryFees), IsFieldMode::kAll, false);
    f.AddHandler(std::make_shared<fields::voucherfields::VoucherFields>(*Vouchers, contest, participantField("VOUCHER"),
                                                                        LogAugmentor),
                 IsFieldMode::kAll, false);
    f.AddHandler(std::make_shared<fields::rawdatafields::RawDataFields>(memDB_->PartIDs()), IsFieldMode::kAll, false);
    f.AddHandler(
        std::make_shared<fields::agegroupfields::AgeGroupFields>(
            *AgeGroups,
            std::array{participantField("AGEGROUP1"), participantField("AGEGROUP2"), participantField("AGEGROUP3")},
            LogAugmentor),
        IsFieldMode::kAll, false);
    // Listens for changes of its attribute setting.
    EventFields = std::make_shared<fields::eventfields::EventFields>(*Settings, *CountryFields);
    Dependencies->Listeners().AddSettingChangedListener(EventFields.get());
    f.AddHandler(EventFields, IsFieldMode::kAll, true);
    auto customFieldFields = std::make_shared<fields::customfieldfields::CustomFieldFields>(
        *CustomFields, *CountryFields, EventFields->parseField("EVENT.CURRENCY", false),
        EventFields->parseField("EVENT.DECISEP", false), LogAugmentor);
    if (userNamesFirst) f.AddHandler(customFieldFields, IsFieldMode::kAll, true);
    if (userNamesFirst) f.AddHandler(borrowed(UserFields), IsFieldMode::kAll, true);
    // Number forms and fixed words win over split names, split names over result names.
    RankingFields = std::make_shared<fields::rankingfields::RankingFields>(*Rankings, f, LogAugmentor);
    f.AddHandler(borrowed(ResultFields), IsFieldMode::kBuiltIn, true);
    f.AddHandler(borrowed(RankingFields), IsFieldMode::kBuiltIn, true);
    auto teamScoreFields = std::make_shared<fields::teamscorefields::TeamScoreFields>(*TeamScores, f, LogAugmentor);
    f.AddHandler(teamScoreFields, IsFieldMode::kBuiltIn, true);
    SplitFields = std::make_shared<fields::splitfields::SplitFields>(*Splits, Rankings.get(), *Settings, f);
    f.AddHandler(borrowed(SplitFields), IsFieldMode::kAll, true);
    f.AddHandler(borrowed(ResultFields), IsFieldMode::kUserNames, true);
    f.AddHandler(borrowed(RankingFields), IsFieldMode::kUserNames, true);
    f.AddHandler(teamScoreFields, IsFieldMode::kUserNames, true);
    fields::timingpointfields::Inputs reads{
        .contests = contestFields.get(),
        .results = Results.get(),
        .contestTimeFormat = contestFields->GetField("CONTEST.TIMEFORMAT", IsFieldMode::kAll, nullptr),
        .contestTimeRounding = contestFields->GetField("CONTEST.TIMEROUNDING", IsFieldMode::kAll, nullptr),
        .contestMinLapTime = contestFields->GetField("CONTEST.MINLAPTIME", IsFieldMode::kAll, nullptr),
        .contestLaps = contestFields->GetField("CONTEST.LAPS", IsFieldMode::kAll, nullptr),
        .t0 = ResultFields->GetField("T0", IsFieldMode::kAll, nullptr),
        .finishTimeLimit = ResultFields->GetField("FINISHTIMELIMIT", IsFieldMode::kAll, nullptr),
        .bib = participantField("BIB"),
        .contest = contest};
    f.AddHandler(std::make_shared<fields::timingpointfields::TimingPointFields>(*TimingPoints, *RawData,
                                                                                std::move(reads), LogAugmentor),
                 IsFieldMode::kAll, true);
    f.AddHandler(std::make_shared<fields::selectorfields::SelectorFields>(f), IsFieldMode::kAll, true);
    f.AddHandler(std::make_shared<fields::positionfields::PositionFields>(), IsFieldMode::kAll, true);
    if (!userNamesFirst) f.AddHandler(customFieldFields, IsFieldMode::kAll, true);
    if (!userNamesFirst) f.AddHandler(borrowed(UserFields), IsFieldMode::kAll, true);
    f.AddHandler(std::make_shared<fields::invoicefields::InvoiceFields>(EventFields->parseField("EVENT.DECISEP", false),
                                                                        *CountryFields),
                 IsFieldMode::kAll, true);
    f.AddHandler(std::make_shared<fields::onlinepaymentfields::OnlinePaymentFields>(
                     *Settings, participantField("OPJSON"), EventFields->parseField("EVENT.CURRENCY", false),
                     EventFields->parseField("EVENT.DECISEP", false)),
                 IsFieldMode::kAll, false);
    f.AddHandler(borrowed(Expressions), IsFieldMode::kAll, true);
    f.AddHandler(std::make_shared<fields::unknownfields::UnknownFields>(), IsFieldMode::kAll, true);
}

// ---- jobs ----

lib::qelbase::job::JobResult Engine::ProcessJob(const lib::qelbase::job::QELJob& job) {
    switch (job.SubCategory) {
        case 7: {
            std::int64_t type = 0;
            if (!job.Param.empty()) {
                const auto& p = job.Param[0];
                if (std::from_chars(p.data(), p.data() + p.size(), type).ec != std::errc{}) type = 0;
            }
            const std::string_view extra = job.Param.size() >= 2 ? std::string_view(job.Param[1]) : std::string_view();
            auto content = OpenFileContent(type, extra);
            if (!content) return job.RespondError(content.error());
            auto answer = job.Respond(0, "");
            answer.Body = std::move(content->source);
            answer.BodyLength = content->length;
            return answer;
        }
        case 99:
            IsBackupFile = true;
            return job.Respond(0, "");
        default:
            return job.RespondError(errors::New("command unknown", errors::ErrNo{-404}));
    }
}

Result<std::string> Engine::GetFileContent(std::int64_t type, std::string_view extra) {
    auto content = OpenFileContent(type, extra);
    if (!content) return std::unexpected(content.error());
    return lib::qelbase::job::ReadAll(*content->source);
}

Result<Engine::FileContent> Engine::OpenFileContent(std::int64_t type, std::string_view extra) {
    const auto slash = filename_.rfind('/');
    const std::string base = slash == std::string::npos ? filename_ : filename_.substr(slash + 1);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    // A fresh name made exclusively: nobody can have placed a file or link there first.
    std::string snapshot = dir + "/" + base + "-" + timeStamp() + "-XXXXXX.tmp";
    if (UniqueFd made(::mkostemps(snapshot.data(), 4, O_CLOEXEC | O_NOFOLLOW)); !made)
        return std::unexpected(errors::FromErrno(errno, "create " + snapshot));
    RemoveOnExit remove{snapshot};
    // The file as its last commit left it, while other connections go on writing to it.
    if (auto r = memDB_->DB().Snapshot(remove.path); !r) return std::unexpected(r.error());

    {
        database::sqlite::SQLite copy(remove.path);
        if (auto r = copy.Open(); !r) return std::unexpected(r.error());
        auto closeCopy = [&] {
            if (auto r = copy.Close(); !r) lib::log::Error().Err(r.error(), "error closing database", *this);
        };
        namespace setting = memdb::settings::setting;
        // Only the rows kept outside the file are read: the others (pictures among them) stay in the
        // copy's pages, so that a copy costs no memory however large its settings are.
        auto rows = copy.SettingsLoadOfType(setting::kTypeExternal);
        if (!rows) {
            closeCopy();
            return std::unexpected(rows.error());
        }
        const std::string& settingsDir = memDB_->Settings().SettingsDir();
        for (auto row : *rows) {
            auto text = setting::GetExternal(settingsDir, row.Value);
            if (!text) {
                lib::log::Info().Msg("error reading external setting " + row.Name, *this);
                continue;
            }
            row.Type = setting::kTypeText;
            row.Value = std::move(*text);
            if (auto w = copy.SettingCreateOrUpdate(row); !w) {
                closeCopy();
                return std::unexpected(w.error());
            }
        }
        if (!extra.empty()) {
            std::map<std::string, std::string, std::less<>> known;  // key -> value, the last line wins
            std::size_t start = 0;
            while (start <= extra.size()) {
                const std::size_t end = extra.find("\r\n", start);
                const std::string_view line =
                    extra.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
                if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                    known[std::string(line.substr(colon + 1))] = std::string(line.substr(0, colon));
                }
                if (end == std::string_view::npos) break;
                start = end + 2;
            }
            for (auto row : *rows) {
                const auto it = known.find(row.Name + "--" + std::to_string(row.RandomVersionID));
                if (it == known.end()) continue;
                row.Type = setting::kTypeExternal;
                row.Value = it->second;
                if (auto w = copy.SettingCreateOrUpdate(row); !w) {
                    closeCopy();
                    return std::unexpected(w.error());
                }
            }
        }
        closeCopy();
    }
    if (type == 1) return std::unexpected(errors::New("old zlib encoding no longer supported"));
    // The copy stays readable through its descriptor once its name is gone.
    UniqueFd copy(::open(remove.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!copy) return std::unexpected(errors::FromErrno(errno, "open " + remove.path));
    struct stat st {};
    if (::fstat(copy.fd, &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat " + remove.path));
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (type != 2) {
        return FileContent{
            .source = std::make_shared<Base64FileSource>(lib::qelbase::job::ShareFd(std::exchange(copy.fd, -1)), size),
            .length = (size + 2) / 3 * 4};
    }
    // The packed length is known only once packed: into a second copy, piece by piece.
    auto packed = lib::helpers::tempfile::TempFile::Create(std::filesystem::path(remove.path).parent_path().string(),
                                                           "eventfile-packed");
    if (!packed) return std::unexpected(packed.error());
    auto length = zlibCompressFile(copy.fd, packed->Fd());
    if (!length) return std::unexpected(length.error());
    auto owner = std::make_shared<lib::helpers::tempfile::TempFile>(std::move(*packed));
    const int fd = owner->Fd();
    return FileContent{.source = std::make_shared<lib::qelbase::job::FileSource>(fd, std::move(owner), *length),
                       .length = *length};
}

// ---- lists and closing ----

Result<lib::helpers::MapSlice> Engine::FileListItem(const std::vector<std::string>& keys) {
    const auto slash = filename_.rfind('/');
    auto m = lib::helpers::NewMapSlice(4 + keys.size());
    m.Append("ID", Settings->EventID());
    m.Append("FileName", slash == std::string::npos ? filename_ : filename_.substr(slash + 1));
    m.Append("FilePath", slash == std::string::npos ? std::string() : filename_.substr(0, slash));
    m.Append("Participants", memDB_->Participants().Count());
    for (const auto& key : keys) {
        if (key.empty()) continue;
        auto v = Settings->GetValueExt(key, 0, 0);
        if (!v) return std::unexpected(v.error());
        m.Append(key, eventmodel::variant::ToString(*v));
    }
    return m;
}

Result<std::string> Engine::MarshalJSON() {
    auto m = lib::helpers::NewMapSlice(3);
    m.Append("EventName", eventmodel::variant::ToString(Settings->GetValueNoError("EventName")));
    m.Append("FileID", Settings->EventID());
    m.Append("FileName", filename_);
    return m.MarshalJSON();
}

Result<void> Engine::Close(bool compact) {
    ModJobIDs->SaveModJobIDs();
    lib::log::Info().Msg("Closing event", *this);
    if (auto r = memDB_->Close(compact); !r) lib::log::Error().Err(r.error(), "error closing database", *this);
    lib::log::Info().Msg("Event closed", *this);
    return {};
}

Result<void> Engine::CompactRepair() { return memDB_->Compact(); }

void Engine::StartDBTransaction() { (void)memDB_->DB().StartTransaction(); }
void Engine::CommitDBTransaction() { (void)memDB_->DB().CommitTransaction(); }

void Engine::ReduceMem() {
    auto& m = *memDB_;
    m.Exporters().ReduceMem();
    m.EntryFees().ReduceMem();
    m.ChipFile().ReduceMem();
    m.CustomFields().ReduceMem();
    m.Contests().ReduceMem();
    m.Invoices().ReduceMem();
    m.OverwriteValues().ReduceMem();
    m.Participants().ReduceMem();
    m.Rankings().ReduceMem();
    m.RawDataRules().ReduceMem();
    RawDataRules->ReduceMem();
    m.Results().ReduceMem();
    m.TeamScores().ReduceMem();
    m.Splits().ReduceMem();
    m.Settings().ReduceMem();
    m.TimingPoints().ReduceMem();
    m.TimingPointRules().ReduceMem();
}

std::shared_ptr<lib::helpers::dofrequently::DoFrequently> Engine::StartReduceMem(std::chrono::nanoseconds interval) {
    return lib::helpers::dofrequently::NewDoFrequently([this] { ReduceMem(); }, interval);
}

}  // namespace qelserver::events::engine
