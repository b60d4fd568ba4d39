#include "qelserver/pkg/events/engine/engine.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/variant.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"
#include "qelserver/pkg/events/engine/fields/bibrangefields/bibrangefields.h"
#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"
#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/engine/fields/rankingfields/rankingfields.h"
#include "qelserver/pkg/events/engine/fields/resultfields/resultfields.h"
#include "qelserver/pkg/events/engine/fields/splitfields/splitfields.h"
#include "qelserver/pkg/events/engine/fields/teamscorefields/teamscorefields.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/settings/setting/setting.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine {
namespace {

namespace fs = std::filesystem;
using eventmodel::variant::RString;
using eventmodel::variant::ToString;
namespace setting = memdb::settings::setting;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("event.qel");
        ASSERT_TRUE(database::sqlite::SQLite(path_).Create());
        oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        server::config::VersionMajor = 14;
    }

    std::unique_ptr<Engine> open(memdb::OpenOptions options = {}) {
        auto e = NewQELFile(path_, nullptr, options);
        EXPECT_TRUE(e) << e.error().Text();
        return e ? std::move(*e) : nullptr;
    }
    // Opens the file, saves the settings, closes it again.
    void save(std::initializer_list<std::pair<const char*, eventmodel::variant::Variant>> values) {
        auto e = open();
        ASSERT_TRUE(e);
        for (auto& [name, v] : values) ASSERT_TRUE(e->Settings->SaveValue(name, v, 0, 0));
        e->Close(false);
    }
    // Writes a setting row straight into the closed file.
    void writeRow(const database::dbmodel::Setting& row) {
        database::sqlite::SQLite db(path_);
        ASSERT_TRUE(db.Open());
        ASSERT_TRUE(db.SettingCreateOrUpdate(row));
        ASSERT_TRUE(db.Close());
    }
    // Returns the setting rows of a transferred file.
    std::vector<database::dbmodel::Setting> rowsOf(const std::string& bytes) {
        const std::string copy = dir_.File("received.qel");
        EXPECT_TRUE(dir_.Write("received.qel", bytes));
        database::sqlite::SQLite db(copy);
        EXPECT_TRUE(db.Open());
        auto rows = db.SettingsLoad();
        EXPECT_TRUE(db.Close());
        return rows ? *rows : std::vector<database::dbmodel::Setting>{};
    }
    static std::string settingOf(const std::vector<database::dbmodel::Setting>& rows, std::string_view name) {
        for (const auto& r : rows) {
            if (r.Name == name) return r.Value;
        }
        return "<none>";
    }
    bool tmpEmpty() const {
        for (const auto& f : fs::directory_iterator(tmp_.Path())) ADD_FAILURE() << f.path();
        return fs::is_empty(tmp_.Path());
    }

    lib::testsupport::TempDir dir_{"engine"};
    lib::testsupport::TempDir tmp_{"engine-tmp"};
    std::string path_;
    std::string oldTmp_;
};

std::string decodeBase64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(std::size_t(n) - pad);
    return out;
}

std::string inflate(const std::string& bytes, std::size_t size) {
    std::string out(size, '\0');
    uLongf len = size;
    if (::uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
                     uLong(bytes.size())) != Z_OK) {
        return {};
    }
    out.resize(len);
    return out;
}

// ---- version gate ----

TEST_F(EngineTest, VersionGateRefusesNewerFilesAndKeepsTheHigherRequirement) {
    struct Case {
        std::optional<std::string> stored;
        std::string error;  // empty: opens
        std::string after;  // what the file holds afterwards
    };
    const std::vector<Case> cases = {
        {"14.0.25", "Version 14.0.25.0.0 or above required.", "14.0.25"},
        {"15.1.2", "Version 15.1.2.0.0 or above required.", "15.1.2"},
        {"14.0.24", "", "14.0.24"},
        {"13.9.99", "", "13.9.99"},
        {"12.5.33", "", "12.5.33"},
        {"12.5.4", "", "12.5.33"},
        {"", "", "12.5.33"},
        {"x.y", "", "12.5.33"},
        {std::nullopt, "", "12.5.33"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<missing>"));
        ASSERT_TRUE(fs::remove(path_));
        ASSERT_TRUE(database::sqlite::SQLite(path_).Create());
        if (c.stored) writeRow({.Name = "MinRequiredVersion", .Type = setting::kTypeText, .Value = *c.stored});
        auto e = NewQELFile(path_, nullptr);
        if (c.error.empty()) {
            ASSERT_TRUE(e) << e.error().Text();
            EXPECT_EQ(ToString((*e)->Settings->GetValueNoError("MinRequiredVersion")), c.after);
            (*e)->Close(false);
        } else {
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error().Text(), c.error);
            EXPECT_EQ(lib::log::errors::No(e.error()), 0);
        }
        // Nothing stays open: the file opens again at once.
        server::config::VersionMajor = 0;
        auto again = open();
        ASSERT_TRUE(again);
        EXPECT_EQ(ToString(again->Settings->GetValueNoError("MinRequiredVersion")), c.after);
        again->Close(false);
        server::config::VersionMajor = 14;
    }
}

TEST_F(EngineTest, BuildWithoutVersionOpensEveryFile) {
    writeRow({.Name = "MinRequiredVersion", .Type = setting::kTypeText, .Value = "99.0.0"});
    server::config::VersionMajor = 0;
    auto e = open();
    ASSERT_TRUE(e);
    EXPECT_EQ(ToString(e->Settings->GetValueNoError("MinRequiredVersion")), "99.0.0");
    e->Close(false);
}

TEST_F(EngineTest, MissingFileIsAnErrorAndBuildsNothing) {
    auto e = NewQELFile(dir_.File("missing.qel"), nullptr);
    EXPECT_FALSE(e);
}

// ---- wiring ----

TEST_F(EngineTest, EntitiesAreRegisteredInBuildingOrder) {
    auto e = open();
    ASSERT_TRUE(e);
    const std::vector<std::pair<const char*, std::int64_t>> order = {
        {"Settings", e->Settings->EntityID()},
        {"UserFields", e->UserFields->EntityID()},
        {"CustomFields", e->CustomFields->EntityID()},
        {"contests", e->Contests->EntityID()},
        {"AgeGroups", e->AgeGroups->EntityID()},
        {"ChipFile", e->Chipfile->EntityID()},
        {"TimingPoints", e->TimingPoints->EntityID()},
        {"Splits", e->Splits->EntityID()},
        {"Participants", e->Participants->EntityID()},
        {"RawDataRules", e->RawDataRules->EntityID()},
        {"OverwriteValues", e->OverwriteValues->EntityID()},
        {"Results", e->Results->EntityID()},
        {"Table", e->Table->EntityID()},
        {"Vouchers", e->Vouchers->EntityID()},
        {"EntryFees", e->EntryFees->EntityID()},
        {"BibRanges", e->BibRanges->EntityID()},
    };
    EXPECT_EQ(order.front().second, 0);
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_LT(order[i - 1].second, order[i].second) << order[i - 1].first << " before " << order[i].first;
    }
    // The four special calculators sit between the overwrite values and the results.
    EXPECT_EQ(e->Results->EntityID() - e->OverwriteValues->EntityID(), 5);
    e->Close(false);
}

// Returns the listeners of a kind as the parts they are, compared by address.
template <class L, class... P>
void expectListeners(Engine& e, P*... parts) {
    const std::vector<L*> want{static_cast<L*>(parts)...};
    EXPECT_EQ(e.Dependencies->Listeners().Registered<L>(), want) << typeid(L).name();
}

TEST_F(EngineTest, ListenersFireInBuildingOrder) {
    auto e = open();
    ASSERT_TRUE(e);
    using namespace dependencies;
    auto* t0 = e->Results->GetCalculator(0).get();
    auto* limit = e->Results->GetCalculator(-2).get();
    ASSERT_TRUE(t0 && limit);
    expectListeners<ListenerContestDeleted>(*e, e->Settings.get(), e->AgeGroups.get(), e->Splits.get(),
                                            e->RawDataRules.get(), e->EntryFees.get(), e->BibRanges.get());
    expectListeners<ListenerContestIDChanged>(*e, e->Settings.get(), e->AgeGroups.get(), e->Splits.get(),
                                              e->RawDataRules.get(), e->EntryFees.get(), e->BibRanges.get());
    expectListeners<ListenerResultDeleted>(*e, e->Settings.get(), e->RawDataRules.get(), e->OverwriteValues.get());
    expectListeners<ListenerResultIDChanged>(*e, e->Settings.get(), e->RawDataRules.get(), e->OverwriteValues.get());
    expectListeners<ListenerSettingChanged>(*e, e->RawData.get(), e->TimingPoints.get(), e->Splits.get(),
                                            e->ForbiddenBibs.get(), t0, limit, e->Results.get(), e->Triggers.get(),
                                            e->EventFields.get());
    expectListeners<ListenerParticipantAdded>(*e, e->CustomFields.get(), e->Splits.get(), e->EntryFees.get(),
                                              e->Triggers.get());
    expectListeners<ListenerParticipantUpdated>(*e, e->EntryFees.get());
    expectListeners<ListenerParticipantDeleted>(*e, e->CustomFields.get(), e->RawData.get(), e->Splits.get(),
                                                e->OverwriteValues.get(), e->Results.get(), e->EntryFees.get());
    expectListeners<ListenerNewModJobID>(*e, e->Triggers.get());
    expectListeners<ListenerRawDataAdded>(*e, e->Triggers.get());
    expectListeners<ListenerTimeAdded>(*e, e->Triggers.get());
    expectListeners<ListenerTimingPointDeleted>(*e, e->RawData.get(), e->TimingPointRules.get());
    expectListeners<ListenerTimingPointRenamed>(*e, e->Splits.get(), e->Results.get(), e->TimingPointRules.get());
    expectListeners<ListenerTimingPointChanged>(*e, e->RawData.get(), e->Results.get());
    expectListeners<ListenerTimingPointAdded>(*e, e->RawData.get());
    e->Close(false);
}

TEST_F(EngineTest, WebHooksListenInTheirPlaceWhenTheEventHasOne) {
    {
        auto e = open();
        ASSERT_TRUE(e);
        eventmodel::WebHook hook;
        hook.Type = eventmodel::WebHookType::kParticipantAdded;
        hook.URL = "http://127.0.0.1:9/hook";
        ASSERT_TRUE(e->WebHooks->InsertChange(std::span(&hook, 1)));
        e->Close(false);
    }
    auto e = open();
    ASSERT_TRUE(e);
    using namespace dependencies;
    expectListeners<ListenerParticipantAdded>(*e, e->CustomFields.get(), e->Splits.get(), e->WebHooks.get(),
                                              e->EntryFees.get(), e->Triggers.get());
    expectListeners<ListenerParticipantUpdated>(*e, e->WebHooks.get(), e->EntryFees.get());
    expectListeners<ListenerNewModJobID>(*e, e->WebHooks.get(), e->Triggers.get());
    expectListeners<ListenerRawDataAdded>(*e, e->WebHooks.get(), e->Triggers.get());
    e->Close(false);
}

// Names that several families could take: custom and user fields win over result and split names
// from the event year 2024; number forms of results, rankings and team scores win over split names and
// split names over their names in every year, as those families are in the chain twice.
TEST(EngineHandlerOrderTest, NamesSeveralFamiliesCouldTakeInBothEventYears) {
    enum Family { kCustomField, kUserField, kResult, kRanking, kTeamScore, kSplit, kOther };
    auto familyOf = [](const fields::FieldPtr& f) {
        const fields::Field* w = f ? f->Self(nullptr).get() : nullptr;
        if (dynamic_cast<const fields::customfieldfields::Field*>(w)) return kCustomField;
        if (dynamic_cast<const userfields::UserField*>(w)) return kUserField;
        if (dynamic_cast<const fields::resultfields::Field*>(w)) return kResult;
        if (dynamic_cast<const fields::rankingfields::Field*>(w)) return kRanking;
        if (dynamic_cast<const fields::teamscorefields::Field*>(w)) return kTeamScore;
        if (dynamic_cast<const fields::splitfields::Field*>(w)) return kSplit;
        return kOther;
    };
    struct Case {
        std::string name;
        Family from2024;
        Family before2024;
    };
    const std::vector<Case> cases = {
        {"Finish", kCustomField, kResult},  // a custom field and a result
        {"Lap", kUserField, kSplit},        // a user field, a split and a result
        {"Half", kSplit, kSplit},           // a split and a result
        {"T6", kResult, kResult},           // a split named like the number form of a result
        {"TimeSet7", kResult, kResult},
        {"Podium", kSplit, kSplit},              // a split and a ranking
        {"Rank1", kRanking, kRanking},           // a split named like the number form of a ranking
        {"Clubs.Gender", kSplit, kSplit},        // a split and a team score
        {"TS2.Gender", kTeamScore, kTeamScore},  // a split named like the number form of a team score
    };
    for (const std::string date : {"2024-05-01", "2031-01-01", "2023-12-31", ""}) {
        SCOPED_TRACE(date.empty() ? "no date" : date);
        const bool from2024 = !date.empty() && date >= "2024";
        enginetest::TestEvent ev({.eventDate = date});
        ev.AddContest(1, "10 km");
        ev.AddResult(5, "Finish");
        ev.AddResult(6, "Half");
        ev.AddResult(7, "Lap");
        eventmodel::Ranking podium;
        podium.ID = 1, podium.Name = "Podium";
        ASSERT_TRUE(ev.E().Rankings->InsertChange({podium}));
        eventmodel::TeamScore clubs;
        clubs.ID = 2, clubs.Name = "Clubs";
        ASSERT_TRUE(ev.E().TeamScores->InsertChange(clubs));
        for (const char* split : {"Half", "Lap", "T6", "Podium", "Rank1", "Clubs", "TS2"}) {
            ev.AddTimingPoint(std::string("TP") + split);
            eventmodel::Split s;
            s.Contest = 1, s.Name = split, s.TimingPoint = std::string("TP") + split;
            ASSERT_TRUE(ev.E().Splits->InsertChange({s}));
        }
        eventmodel::CustomField custom;
        custom.Name = "Finish";
        custom.Enabled = true;
        ASSERT_TRUE(ev.E().CustomFields->InsertChange({custom}));
        ASSERT_TRUE(ev.E().UserFields->Set({{"Lap", "42", "", ""}}));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(familyOf(ev.Field(c.name)), from2024 ? c.from2024 : c.before2024);
        }
    }
}

TEST_F(EngineTest, UserFieldsWinOverBuiltInNamesFromTheEventYear2024) {
    struct Case {
        std::optional<eventmodel::variant::Variant> eventDate;
        bool userFieldWins;
    };
    const std::vector<Case> cases = {
        {eventmodel::variant::RDate(eventmodel::date::New(2024, 5, 1)), true},
        {eventmodel::variant::RDate(eventmodel::date::New(2031, 1, 1)), true},
        {eventmodel::variant::RDate(eventmodel::date::New(2023, 12, 31)), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userFieldWins);
        {
            auto e = open();
            ASSERT_TRUE(e);
            if (c.eventDate)
                ASSERT_TRUE(e->Settings->SaveValue("EventDate", *c.eventDate, 0, 0));
            else
                (void)e->Settings->Delete("EventDate", 0, 0);
            ASSERT_TRUE(e->UserFields->Set({{"Position1", "42", "", ""}}));
            e->Close(false);
        }
        auto e = open();
        ASSERT_TRUE(e);
        auto f = e->Fields->GetField("Position1", nullptr);
        ASSERT_TRUE(f);
        const bool isUserField = dynamic_cast<const userfields::UserField*>(f->Self(nullptr).get()) != nullptr;
        EXPECT_EQ(isUserField, c.userFieldWins);
        // Expressions and the fallback close the chain in every year.
        EXPECT_TRUE(e->Fields->GetField("[Position1]+1", nullptr));
        EXPECT_TRUE(e->Fields->GetField("NoSuchName", nullptr));
        e->Close(false);
    }
}

// Which of the participant, contest, bib-range and age-group families claims each name, what the field
// prints and which list it gives; every printed name parses back to the same field.
TEST_F(EngineTest, FieldFamiliesClaimTheirNamesInChainOrder) {
    auto e = open();
    ASSERT_TRUE(e);
    enum Family { kOther, kParticipant, kContest, kBibRange, kAgeGroup };
    using K = eventmodel::variant::lists::ListKind;
    auto familyOf = [](const fields::FieldPtr& f) {
        const fields::Field* w = f ? f->Self(nullptr).get() : nullptr;
        if (dynamic_cast<const fields::participantfields::Field*>(w)) return kParticipant;
        if (dynamic_cast<const fields::contestfields::Field*>(w)) return kContest;
        if (dynamic_cast<const fields::bibrangefields::Field*>(w)) return kBibRange;
        if (dynamic_cast<const fields::agegroupfields::Field*>(w)) return kAgeGroup;
        return kOther;
    };
    struct Case {
        std::string name;
        Family family;
        std::string canonical = "";
        K kind = K::kVariant;
    };
    const std::vector<Case> cases = {
        {"Bib", kParticipant, "BIB", K::kInt},
        {"[Bib]", kParticipant, "BIB", K::kInt},
        {"  [ bib ] ", kParticipant, "BIB", K::kInt},
        {"[Bib", kOther},
        {"Last Name", kOther},
        {"gender", kParticipant, "SEX", K::kString},
        {"Sex", kParticipant, "SEX", K::kString},
        {"DateOfBirth", kParticipant, "DATEOFBIRTH", K::kDate},
        {"created", kParticipant, "CREATED", K::kDateTime},
        {"PaidEntryFee", kParticipant, "PAIDENTRYFEE", K::kDecimal},
        {"Password", kParticipant, "PASSWORD", K::kString},
        {"Language", kParticipant, "LANGUAGE", K::kString},
        {"pid", kParticipant, "PID", K::kInt},
        {"CONTEST", kParticipant, "CONTEST", K::kInt},
        {"AgeGroup1", kParticipant, "AGEGROUP1", K::kInt},
        {"Contest.Name", kContest, "Contest.Name", K::kString},
        {"contestNAME", kContest, "Contest.Name", K::kString},
        {"CONTEST.", kContest, "Contest.", K::kVariant},
        {"Contest.ID", kContest, "Contest.ID", K::kVariant},
        {"Contest.Start", kContest, "Contest.Start", K::kString},
        {"Contest.StartText", kContest, "Contest.Start", K::kString},
        {"ContestStart", kContest, "Contest.Start.Decimal", K::kDecimal},
        {"Contest.Start.Decimal", kContest, "Contest.Start.Decimal", K::kDecimal},
        {"Contest.FinishTimeLimit", kContest, "Contest.FinishTimeLimit", K::kString},
        {"ContestFinishTimeLimit", kContest, "Contest.FinishTimeLimit.Decimal", K::kDecimal},
        {"Contest.Length.Meter", kContest, "Contest.Length.Meters", K::kDecimal},
        {"Contest.LengthUnit", kContest, "Contest.Length.Unit", K::kString},
        {"Contest.Date", kContest, "Contest.Date", K::kVariant},
        {"Contest.DateX", kContest, "Contest.DateX", K::kDate},
        {"Contest.DateX.UTC", kContest, "Contest.DateX.UTC", K::kDateTime},
        {"Contest.OrderPos", kContest, "Contest.OrderPos", K::kFloat64},
        {"Contest.LapsDefault1", kContest, "Contest.LapsDefault1", K::kInt},
        {"Contest.TimeFormatWithDefault", kContest, "Contest.TimeFormatWithDefault", K::kString},
        {"Contest.distance", kContest, "Contest.DISTANCE", K::kVariant},
        {"ContestDistance", kOther},
        {"ContestInfoText2", kContest, "Contest.INFOTEXT2", K::kVariant},
        {"ContestInfoText5", kOther},
        {"Contest." + std::string(92, 'x'), kContest, "Contest." + std::string(92, 'X'), K::kVariant},
        {"Contest." + std::string(93, 'x'), kOther},
        {"BibRange.BibStart", kBibRange, "BibRange.BibStart", K::kVariant},
        {"bibrange.finishtimelimit", kBibRange, "BibRange.FinishTimeLimit", K::kVariant},
        {"BibRange.Name", kOther},
        {"BibRange.", kOther},
        {"AgeGroup.Name", kAgeGroup, "AgeGroup1.Name", K::kString},
        {"agegroup1.name", kAgeGroup, "AgeGroup1.Name", K::kString},
        {"AgeGroupName1", kAgeGroup, "AgeGroup1.Name", K::kString},
        {"AGEGROUP2.NAMESHORT", kAgeGroup, "AgeGroup2.NameShort", K::kString},
        {"AgeGroupOrderPos3", kAgeGroup, "AgeGroup3.OrderPos", K::kInt},
        {"AgeGroup3.ID", kAgeGroup, "AgeGroup3.ID", K::kInt},
        {"AgeGroup4.Name", kOther},
        {"AgeGroup", kOther},
        {"AgeGroupID1", kOther},
        {"AgeGroup1.Sex", kOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = e->Fields->GetField(c.name, nullptr);
        EXPECT_EQ(familyOf(f), c.family);
        if (c.family == kOther) continue;
        ASSERT_TRUE(f);
        EXPECT_EQ(f->ToString(false, 0), c.canonical);
        auto empty = f->GetValueMulti(memdb::gen::PartIDList{}, nullptr);
        EXPECT_EQ(empty->Kind(), c.kind);
        EXPECT_EQ(empty->Len(), 0);
        auto again = e->Fields->GetField(c.canonical, nullptr);
        EXPECT_EQ(familyOf(again), c.family);
        EXPECT_EQ(again ? again->ToString(false, 0) : "", c.canonical);
    }
    e->Close(false);
}

// A conjunct on whether a participant has a time in a result is answered by the result's calculator:
// the answer comes in the order of the event's handles, where a conjunct evaluated per candidate keeps
// the candidates' order.
TEST(EngineFilterTest, TimeSetConjunctsAreAnsweredFromTheResults) {
    using eventmodel::decimal::FromInt;
    using memdb::gen::PartIDList;
    enginetest::TestEvent ev;
    eventmodel::Contest contest;
    contest.ID = 1, contest.Name = "10 km", contest.FinishResult = 5;
    ev.AddContest(contest);
    ev.AddResult(5, "Finish");
    ev.AddResult(6, "Half");
    const PartIDList p = ev.AddParticipants(4, 1);  // bibs 1 to 4
    ev.SetTime(p[0], 5, FromInt(3000));
    ev.SetTime(p[2], 5, FromInt(3100));
    ev.SetTime(p[3], 6, FromInt(1500));
    ev.Solve();
    const PartIDList backwards{p[3], p[2], p[1], p[0]};
    struct Case {
        std::string filter;
        PartIDList want;
    };
    const std::vector<Case> cases = {
        {"[TimeSet5] AND [Bib] >= 1", {p[0], p[2]}},
        {"[Bib] >= 2 AND [Time5.Positive]", {p[2]}},
        {"[Finished] AND [Bib] <= 3", {p[0], p[2]}},
        {"[TimeSet6] AND [Bib] >= 1", {p[3]}},
        {"[TimeSet5] AND [TimeSet6]", {}},
        {"[Bib] >= 1 AND [Bib] <= 3", {p[2], p[1], p[0]}},  // no time set: evaluated per candidate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(ev.Field(c.filter)->Filter(backwards, nullptr), c.want);
    }
}

// ---- jobs ----

TEST_F(EngineTest, FileContentInBothFormsAndTheRefusedOne) {
    save({{"EventName", RString("City Run")}});
    auto e = open();
    ASSERT_TRUE(e);
    const auto original = fs::file_size(path_);

    // The answer's body comes from a copy on disk, of the length it announces.
    auto bodyOf = [](const lib::qelbase::job::JobResult& r) {
        EXPECT_TRUE(r.Body) << r.Data;
        if (!r.Body) return std::string();
        auto all = lib::qelbase::job::ReadAll(*r.Body);
        EXPECT_TRUE(all);
        EXPECT_EQ(all.value_or("").size(), r.BodyLength);
        return all.value_or("");
    };
    lib::qelbase::job::QELJob job{.SubCategory = 7};
    auto plain = e->ProcessJob(job);
    ASSERT_EQ(plain.Result, 0) << plain.Data;
    EXPECT_EQ(settingOf(rowsOf(decodeBase64(bodyOf(plain))), "EventName"), "City Run");

    job.Param = {"2"};
    auto packed = e->ProcessJob(job);
    ASSERT_EQ(packed.Result, 0) << packed.Data;
    EXPECT_EQ(settingOf(rowsOf(inflate(bodyOf(packed), original * 4)), "EventName"), "City Run");

    job.Param = {"1"};
    auto old = e->ProcessJob(job);
    EXPECT_EQ(old.Result, -500);
    EXPECT_EQ(old.Data, R"({"error":"old zlib encoding no longer supported"})");

    job.Param = {"abc", ""};
    EXPECT_EQ(e->ProcessJob(job).Result, 0) << "a type that is no number is base64";
    EXPECT_TRUE(tmpEmpty()) << "every copy removed";
    e->Close(false);
}

TEST_F(EngineTest, ExternalSettingsAreEmbeddedUnlessTheReceiverHasThem) {
    const std::string settingsDir = dir_.File("settings");
    fs::create_directory(settingsDir);
    auto key = setting::SaveExternal(settingsDir, "picture bytes");
    ASSERT_TRUE(key);
    writeRow({.Name = "Logo", .Type = setting::kTypeExternal, .Value = *key, .RandomVersionID = 77});
    writeRow({.Name = "Gone", .Type = setting::kTypeExternal, .Value = std::string(32, 'a'), .RandomVersionID = 5});
    auto e = open({.settingsDir = settingsDir});
    ASSERT_TRUE(e);

    auto rows = rowsOf(decodeBase64(*e->GetFileContent(0, "")));
    for (const auto& r : rows) {
        if (r.Name == "Logo") {
            EXPECT_EQ(std::pair(r.Type, r.Value), std::pair(setting::kTypeText, std::string("picture bytes")));
        }
        if (r.Name == "Gone") {
            EXPECT_EQ(r.Type, setting::kTypeExternal) << "an unreadable value stays a reference";
        }
    }
    auto kept = rowsOf(decodeBase64(*e->GetFileContent(0, "x:Other--1\r\n" + *key + ":Logo--77")));
    for (const auto& r : kept) {
        if (r.Name == "Logo") {
            EXPECT_EQ(std::pair(r.Type, r.Value), std::pair(setting::kTypeExternal, *key));
        }
    }
    EXPECT_TRUE(tmpEmpty());
    e->Close(false);
}

TEST_F(EngineTest, OtherJobsAndTheBackupMark) {
    auto e = open();
    ASSERT_TRUE(e);
    auto unknown = e->ProcessJob({.SubCategory = 5});
    EXPECT_EQ(unknown.Result, -404);
    EXPECT_EQ(unknown.Data, R"({"error":"command unknown"})");
    EXPECT_FALSE(e->IsBackupFile);
    auto backup = e->ProcessJob({.SubCategory = 99});
    EXPECT_EQ(backup.Result, 0);
    EXPECT_EQ(backup.Data, "");
    EXPECT_TRUE(e->IsBackupFile);
    e->Close(false);
}

// ---- lists, JSON, closing ----

TEST_F(EngineTest, FileListItemAndJSON) {
    {
        auto e = open();
        ASSERT_TRUE(e);
        EXPECT_EQ(*e->MarshalJSON(),
                  R"({"EventName":"","FileID":")" + e->Settings->EventID() + R"(","FileName":")" + path_ + "\"}");
        ASSERT_TRUE(e->Settings->SaveValue("EventName", RString("City Run"), 0, 0));
        e->Participants->Add(7, nullptr);
        e->Close(false);
    }
    auto e = open();
    ASSERT_TRUE(e);
    auto item = e->FileListItem({"", "EventName", "NoSuchSetting"});
    ASSERT_TRUE(item);
    const auto slash = path_.rfind('/');
    EXPECT_EQ(item->MarshalJSON(), R"({"ID":")" + e->Settings->EventID() + R"(","FileName":"event.qel","FilePath":")" +
                                       path_.substr(0, slash) +
                                       R"(","Participants":1,"EventName":"City Run","NoSuchSetting":""})");
    e->Close(false);
}

TEST_F(EngineTest, CloseSavesTheCountersAndReduceMemKeepsData) {
    std::int64_t counter = 0;
    {
        auto e = open();
        ASSERT_TRUE(e);
        e->Participants->Add(1, nullptr);
        e->Participants->Add(2, nullptr);
        counter = e->ModJobIDs->IncModJobID(false);
        counter = e->ModJobIDs->IncModJobID(true);
        auto sweep = e->StartReduceMem(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sweep->ShutDown(true);
        e->ReduceMem();
        EXPECT_EQ(e->PartIDs().AllPIDs().size(), 2u);
        EXPECT_TRUE(e->Close(true));
    }
    auto e = open();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ModJobIDs->GetMIDGeneral(), counter);
    EXPECT_EQ(e->ModJobIDs->GetMIDSettings(), counter);
    e->Close(false);
}

}  // namespace
}  // namespace qelserver::events::engine
