#include "qelserver/pkg/events/command/archives/archives.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::archives {
namespace {

namespace errors = lib::log::errors;
using eventmodel::variant::RString;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Three archived persons and one event, keys in the stored order.
constexpr std::string_view kStored =
    R"({"Participants":[)"
    R"({"ID":1,"RegNo":"R1","Lastname":"Müller","Firstname":"Anna","DateOfBirth":"1980-03-04","Club":"LG Nord",)"
    R"("AddFields":{"Shirt":"XL","Size":42},"Participations":[{"Event":"E1","Contest":2,"Time":"1:02:03","TotRank":4,"Bib":17}]},)"
    R"({"ID":2,"RegNo":"120","Lastname":"Mü","Firstname":"Bert","DateOfBirth":"","Club":"lg nord"},)"
    R"({"ID":5,"RegNo":"R2","Lastname":"Anders","Firstname":"Müller","DateOfBirth":"1975-01-01","Club":"TV Süd"}],)"
    R"("Events":[{"ID":"E1","Name":"Old Run","Date":"2023-05-01","Contests":[{"ID":2,"Name":"10 km"}]}]})";

// Fails every change of one setting while it exists and is armed, for the failing write jobs. Listeners
// get the name upper-cased.
class FailingSetting final : public engine::dependencies::ListenerSettingChanged {
public:
    FailingSetting(engine::dependencies::Dependencies& graph, std::string name)
        : graph_(graph), name_(std::move(name)) {
        graph_.Listeners().AddSettingChangedListener(this);
    }
    ~FailingSetting() override { graph_.Listeners().RemoveSettingChangedListener(this); }
    Result<void> OnSettingChanged(std::string_view name, std::int64_t) override {
        if (armed && eventmodel::collate::EqualFold(name, name_)) return std::unexpected(errors::New("disk full"));
        return {};
    }
    bool armed = true;

private:
    engine::dependencies::Dependencies& graph_;
    std::string name_;
};

class ArchivesTest : public engine::enginetest::EventFixture {
protected:
    std::string Setting(std::string_view name) { return E().Settings->GetValueNoError(name).toString(); }
    std::string Downloaded() {
        auto text = archives.Download();
        EXPECT_TRUE(text) << text.error().Text();
        return text ? *text : "";
    }
    std::vector<std::int64_t> Matches(std::string_view search, std::int64_t max = 0) {
        auto hits = archives.GetMatches(search, max);
        EXPECT_TRUE(hits) << hits.error().Text();
        std::vector<std::int64_t> ids;
        if (hits)
            for (const auto& m : *hits) ids.push_back(m.ID);
        return ids;
    }
    void Import(std::string_view content) {
        auto r = archives.Import(content, job);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Forgets the archive in memory, so that the next command reads the setting again.
    void Unload() {
        Clock().Advance(kCacheTTL);
        archives.ReduceMem();
        ASSERT_FALSE(archives.IsLoaded());
    }

    lib::qelbase::job::QELJob job;
    jobsync::StoreTransaction transaction{E().Tables().DB()};
    std::atomic<int> writeJobs{0};
    jobsync::Sync sync{transaction, [this](const QELJob&, bool settingsChanged) {
                           EXPECT_TRUE(settingsChanged);
                           ++writeJobs;
                       }};
    Archives archives{E(), sync, Clock()};
};

TEST_F(ArchivesTest, AnEventWithoutArchiveReadsAsAnEmptyArchive) {
    AddParticipant(1, 0, [](eventmodel::Participant& p) { p.RegNo = "41"; });
    EXPECT_TRUE(Matches("").empty());
    EXPECT_EQ(Downloaded(), R"({"Participants":null,"Events":null})");
    EXPECT_EQ(*archives.CreateNewRegNo(), 42);
    auto entry = archives.GetEntry(1, "");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().Text(), "entry not found");
    EXPECT_TRUE(archives.FrequentClubs("")->empty());
    EXPECT_EQ(writeJobs, 0);
}

TEST_F(ArchivesTest, ImportedJsonComesBackUnchangedAlsoAfterAReload) {
    // Lists read as [] stay [], lists never filled stay null.
    const std::string_view emptyLists =
        R"({"Participants":[],"Events":[{"ID":"E1","Name":"","Date":"","Contests":[]}]})";
    Import(emptyLists);
    Unload();
    EXPECT_EQ(Downloaded(), emptyLists);

    Import(kStored);
    EXPECT_EQ(Downloaded(), kStored);
    EXPECT_EQ(Setting("ArchivesFileContent"), kStored);
    EXPECT_EQ(Setting("ArchivesExists"), "2");
    EXPECT_EQ(writeJobs, 2);
    Unload();
    EXPECT_EQ(Downloaded(), kStored);

    auto bad = archives.Import(R"({"Participants":[{"ID":"x"}]})", job);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "no valid archiv file");
    EXPECT_EQ(Downloaded(), kStored) << "a refused import changes nothing";
    EXPECT_EQ(writeJobs, 2);
}

TEST_F(ArchivesTest, MatchesArePrefixesOfTheFoldedNames) {
    Import(kStored);
    using Case = std::tuple<std::string_view, std::int64_t, std::vector<std::int64_t>>;
    const Case cases[] = {
        {"mül", 0, {1}},       {"MÜL", 0, {1}},      {"mü", 0, {1, 2}},
        {"müller, a", 0, {1}},  // longer than the last name: "last, first" counts
        {"müller,a", 0, {}},   {"mü, bert", 0, {2}}, {"mü, bertram", 0, {}},  // longer than the whole name
        {"anna", 0, {}},                                                      // a first name alone finds nobody
        {"", 2, {1, 2}},       {"\xff\xfe", 0, {}},                           // no valid UTF-8: no crash, no hit
    };
    for (const auto& [search, max, want] : cases) EXPECT_EQ(Matches(search, max), want) << search;

    auto hits = archives.GetMatches("Müller", 0);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(eventmodel::record::ToJSON((*hits)[0]), R"({"ID":1,"FirstName":"Anna","LastName":"Müller","Year":1980})");
}

TEST_F(ArchivesTest, AtMostEightMatchesByDefault) {
    std::string stored = R"({"Participants":[)";
    for (int i = 1; i <= 12; ++i) {
        stored += (i > 1 ? "," : "") + std::string(R"({"ID":)") + std::to_string(i) +
                  R"(,"Lastname":"Meier","DateOfBirth":""})";
    }
    Import(stored + R"(],"Events":null})");
    EXPECT_THAT(Matches("mei"), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
    EXPECT_EQ(Matches("mei", -1).size(), 8u);
    EXPECT_EQ(Matches("mei", 10).size(), 10u);
}

TEST_F(ArchivesTest, EntryByNumberAndRegistrationNumber) {
    Import(kStored);
    using Case = std::tuple<std::int64_t, std::string_view, std::int64_t, std::string_view>;  // want ID or error
    const Case cases[] = {
        {1, "R1", 1, ""},
        {5, "", 5, ""},
        {0, "R2", 5, ""},
        {1, "R2", 0, "entry not found"},  // both given: only a person with both
        {9, "", 0, "entry not found"},
        {0, "", 0, "no id or regNo given"},
    };
    for (const auto& [id, regNo, wantID, wantError] : cases) {
        auto entry = archives.GetEntry(id, regNo);
        if (wantError.empty()) {
            ASSERT_TRUE(entry) << id << " " << regNo << ": " << entry.error().Text();
            EXPECT_EQ(entry->ID, wantID);
        } else {
            ASSERT_FALSE(entry) << id << " " << regNo;
            EXPECT_EQ(entry.error().Text(), wantError);
            EXPECT_EQ(errors::No(entry.error()), -400);
        }
    }
}

TEST_F(ArchivesTest, NewRegistrationNumberIsAboveEventAndArchiveAndNotReserved) {
    Import(kStored);  // archive: R1, 120, R2
    AddParticipant(1, 0, [](eventmodel::Participant& p) { p.RegNo = "99"; });
    EXPECT_EQ(*archives.CreateNewRegNo(), 121);
    EXPECT_EQ(*archives.CreateNewRegNo(), 121) << "nothing is reserved";
    AddParticipant(2, 0, [](eventmodel::Participant& p) { p.RegNo = "300"; });
    EXPECT_EQ(*archives.CreateNewRegNo(), 301);
}

TEST_F(ArchivesTest, ClubCountsKeepTheStoredSpelling) {
    Import(kStored);
    EXPECT_THAT(*archives.FrequentClubs("NORD"), UnorderedElementsAre(Pair("LG Nord", 1), Pair("lg nord", 1)));
    EXPECT_THAT(*archives.FrequentClubs("süd"), ElementsAre(Pair("TV Süd", 1)));
    EXPECT_EQ(archives.FrequentClubs("")->size(), 3u);
}

class WriteDataTest : public ArchivesTest {
protected:
    void SetUp() override {
        SetSetting("eventname", RString("City Run"));
        SetSetting("eventdate", RString("2024-05-01"));
        AddContest(1, "10 km");
        AddContest(2, "5 km");
        eventmodel::CustomField shirt;
        shirt.Name = "Shirt Size";
        shirt.Enabled = true;
        auto ids = E().CustomFields->InsertChange({shirt});
        ASSERT_TRUE(ids) << ids.error().Text();
        anna = AddParticipant(7, 1, [](eventmodel::Participant& p) {
            p.Lastname = "Müller";
            p.Firstname = "Anna";
            p.DateOfBirth = eventmodel::date::New(1980, 3, 4);
            p.Club = "LG Nord";
        });
        // The same person by names and year of birth.
        AddParticipant(8, 2, [](eventmodel::Participant& p) {
            p.Lastname = "MÜLLER";
            p.Firstname = "anna";
            p.DateOfBirth = eventmodel::date::New(1980, 12, 1);
        });
        bert = AddParticipant(9, 2, [](eventmodel::Participant& p) {
            p.Lastname = "Schmidt";
            p.Firstname = "Bert";
            p.Country = "276";
        });
        ASSERT_TRUE(E().CustomFields->SaveValue(bert, (*ids)[0], RString("XL"), true, nullptr));
    }
    Archive Stored() {
        auto a = eventmodel::record::FromJSON<Archive>(Downloaded());
        EXPECT_TRUE(a) << a.error().Text();
        return a ? *a : Archive{};
    }

    PartID anna{};
    PartID bert{};
};

TEST_F(WriteDataTest, AddsTheEventAndMergesNamesakes) {
    Import(kStored);
    ASSERT_TRUE(archives.WriteData(job));
    Archive a = Stored();
    ASSERT_EQ(a.Participants->size(), 4u) << "Anna is known, both Annas are one person, Bert is new";
    const Participant& annaP = (*a.Participants)[0];
    EXPECT_EQ(annaP.ID, 1);
    EXPECT_EQ(annaP.Lastname, "MÜLLER") << "the later namesake wrote last";
    EXPECT_EQ(annaP.RegNo, "") << "overwritten by the participant's empty value";
    ASSERT_EQ(annaP.Participations->size(), 2u);
    EXPECT_EQ((*annaP.Participations)[1].Event, E().Settings->EventID());
    EXPECT_EQ((*annaP.Participations)[1].Bib, 8);
    EXPECT_EQ((*annaP.Participations)[1].Contest, 2);
    const Participant& bertP = (*a.Participants)[3];
    EXPECT_EQ(bertP.ID, 6) << "one above the highest archive number";
    EXPECT_EQ(bertP.Lastname, "Schmidt");
    EXPECT_EQ(bertP.Country, 276);
    ASSERT_TRUE(bertP.AddFields);
    EXPECT_EQ(bertP.AddFields->at("Shirt Size").text, R"("XL")");
    EXPECT_EQ(annaP.AddFields->at("Shirt Size").text, R"("")");

    ASSERT_EQ(a.Events->size(), 2u);
    const auto& ev = (*a.Events)[1];
    EXPECT_EQ(ev.ID, E().Settings->EventID());
    EXPECT_EQ(ev.Name, "City Run");
    EXPECT_EQ(ev.Date.String(), "2024-05-01");
    ASSERT_TRUE(ev.Contests);
    EXPECT_EQ(ev.Contests->size(), 2u);

    auto parts = archives.GetParticipations(bert);
    ASSERT_TRUE(parts) << parts.error().Text();
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_THAT(eventmodel::record::ToJSON((*parts)[0]),
                ::testing::MatchesRegex(R"(\{"EventDate":"2024-05-01","EventName":"City Run","ContestName":"5 km",)"
                                        R"("FinalTime":"[^"]*","TotRank":0,"MFRank":0,"AGRank":0,"Bib":9\})"));
    EXPECT_THAT(*archives.GetMatches("schmidt, b", 0), ::testing::SizeIs(1)) << "the search sees the new person";
}

TEST_F(WriteDataTest, RunningTwiceOverwritesAlsoAfterAReload) {
    ASSERT_TRUE(archives.WriteData(job));
    Archive first = Stored();
    ASSERT_EQ(first.Participants->size(), 2u);
    const Participant& bert1 = (*first.Participants)[1];
    EXPECT_EQ(bert1.Country, 276);
    EXPECT_EQ(bert1.AddFields->at("Shirt Size").text, R"("XL")");

    ASSERT_TRUE(E().Contests->InsertChange(1, eventmodel::Contest{.ID = 1, .Name = "Ten km"}));
    Unload();
    ASSERT_TRUE(archives.WriteData(job));
    Archive second = Stored();
    ASSERT_EQ(second.Participants->size(), 2u) << "Bert, without a date of birth, is found again";
    ASSERT_EQ(second.Events->size(), 1u);
    EXPECT_EQ((*(*second.Events)[0].Contests)[0].Name, "Ten km");
    for (const Participant& p : *second.Participants) EXPECT_EQ(p.Participations->size(), 1u) << p.Lastname;
    EXPECT_EQ(writeJobs, 2);
}

TEST_F(WriteDataTest, AFailingSaveLeavesTheArchiveInMemoryAsItWas) {
    Import(kStored);
    FailingSetting failing(Graph(), "ArchivesExists");
    struct Case {
        const char* name;
        std::function<Result<void>()> write;
    };
    const Case cases[] = {
        {"WriteData", [&] { return archives.WriteData(job); }},
        {"Import", [&] { return archives.Import(R"({"Participants":null,"Events":null})", job); }},
        {"Create", [&] { return archives.Create(job); }},
        {"Remove", [&] { return archives.Remove(job); }},
    };
    for (const Case& c : cases) {
        // A changed value, so that every save below reaches the failing listener.
        failing.armed = false;
        SetSetting("ArchivesExists", eventmodel::variant::RInt(1));
        failing.armed = true;
        auto r = c.write();
        ASSERT_FALSE(r) << c.name;
        EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("disk full")) << c.name;
        EXPECT_EQ(Downloaded(), kStored) << c.name;
        EXPECT_THAT(Matches("schmidt"), ::testing::IsEmpty()) << c.name;
        EXPECT_EQ(Setting("ArchivesFileContent"), kStored) << c.name;
    }
}

TEST_F(ArchivesTest, AfterRemoveEveryReaderSeesAnEmptyArchive) {
    Import(kStored);
    ASSERT_TRUE(archives.Remove(job));
    EXPECT_EQ(Setting("ArchivesExists"), "0");
    EXPECT_EQ(Setting("ArchivesFileContent"), "");
    for (int pass = 0; pass < 2; ++pass) {  // in memory, then read again from the file
        EXPECT_EQ(Downloaded(), R"({"Participants":null,"Events":null})");
        EXPECT_TRUE(Matches("mü").empty());
        EXPECT_FALSE(archives.GetEntry(1, ""));
        EXPECT_EQ(*archives.CreateNewRegNo(), 1);
        Unload();
    }
    ASSERT_TRUE(archives.Create(job));
    EXPECT_EQ(Setting("ArchivesFileContent"), R"({"Participants":null,"Events":null})");
    EXPECT_EQ(Setting("ArchivesExists"), "2");
}

TEST_F(ArchivesTest, UnloadsAfter600SecondsOfDisuse) {
    Import(kStored);
    Clock().Advance(std::chrono::seconds(599));
    archives.ReduceMem();
    EXPECT_TRUE(archives.IsLoaded());
    EXPECT_EQ(Matches("mül"), std::vector<std::int64_t>{1}) << "a read marks it used";
    Clock().Advance(std::chrono::seconds(599));
    archives.ReduceMem();
    EXPECT_TRUE(archives.IsLoaded());
    Clock().Advance(std::chrono::seconds(1));
    archives.ReduceMem();
    EXPECT_FALSE(archives.IsLoaded());

    SetSetting("ArchivesFileContent", RString(R"({"Participants":[{"ID":3,"Lastname":"Neu","DateOfBirth":""}]})"));
    EXPECT_EQ(Matches("neu"), std::vector<std::int64_t>{3}) << "the next command loads the setting again";
}

TEST_F(ArchivesTest, AnUnreadableStoredArchiveIsKeptUntilReplacedOnPurpose) {
    const std::string broken = R"({"Participants":[{"ID":1,"Lastname":"Müller")";
    SetSetting("ArchivesFileContent", RString(broken));
    EXPECT_TRUE(Matches("mü").empty());
    auto r = archives.WriteData(job);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("archive is unreadable"));
    EXPECT_EQ(Setting("ArchivesFileContent"), broken);
    ASSERT_TRUE(archives.Create(job));
    EXPECT_EQ(Setting("ArchivesFileContent"), R"({"Participants":null,"Events":null})");
}

}  // namespace
}  // namespace qelserver::events::command::archives
