// Search, frequent clubs and the reassignment of age groups.
#include <gtest/gtest.h>

#include "qelserver/pkg/events/command/participantscmd/internal/cmdtest.h"

namespace qelserver::events::command::participantscmd {
namespace search_test {

namespace participant = memdb::participants::participant;
using cmdtest::ParticipantsCmdTest;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

class SearchTest : public ParticipantsCmdTest {
protected:
    PartID Person(std::int64_t bib, std::string last, std::string first = "", std::string club = "") {
        return AddParticipant(bib, 0, [&](eventmodel::Participant& p) {
            p.Lastname = std::move(last), p.Firstname = std::move(first), p.Club = std::move(club);
        });
    }
    // Returns the bibs of the rows found.
    std::vector<std::int64_t> Found(const std::vector<std::string>& words) {
        auto rows = parts.Search(words, {"Bib"});
        EXPECT_TRUE(rows) << rows.error().Text();
        std::vector<std::int64_t> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r.at(0).toInt());
        return out;
    }
};

TEST_F(SearchTest, AccentsAndCaseAsideExactBeforePrefix) {
    Person(1, "Müllerson");
    Person(2, "MULLER", "Bert");
    Person(3, "Schmidt", "", "Müller Team");  // only the club begins with the word
    Person(4, "Müller", "Anna");
    Person(5, "Amüller");  // contains the word, but no value begins with its first two letters
    Person(6, "Berg");
    struct Case {
        std::vector<std::string> words;
        std::vector<std::int64_t> want;
    } cases[] = {
        {{"müller"}, {2, 4, 1, 3}},
        {{"MÜL"}, {1, 2, 4, 3}},
        {{"mul", "anna"}, {4}},
        {{"müller", "nobody"}, {}},
        {{"xy"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        EXPECT_EQ(Found(c.words), c.want);
    }
}

TEST_F(SearchTest, NumberWordsMatchOnlyEqualNumbers) {
    Person(123, "Ahn");
    Person(7, "Berg", "12a");
    Person(12, "Chen");
    Person(8, "Dorn", "", "12");
    // Bib 12 scores 16 and the club "12" 4; the first name 12a is a text that begins with the word.
    EXPECT_EQ(Found({"12"}), (std::vector<std::int64_t>{12, 7, 8}));
    EXPECT_EQ(Found({"123"}), std::vector<std::int64_t>{123});
}

TEST_F(SearchTest, TwentyRowsByScoreThenHandle) {
    Person(500, "Bergmann", "Anna");  // the lowest handle, but only a prefix match
    std::vector<std::int64_t> annas;
    for (std::int64_t bib = 100; bib < 120; ++bib) {
        Person(bib, "Berg", bib % 5 == 0 ? "Bert" : "Anna");
        if (bib % 5 != 0) annas.push_back(bib);
    }
    std::vector<std::int64_t> want = annas;
    want.push_back(500);
    EXPECT_EQ(Found({"berg", "anna"}), want);  // 16 exact matches by handle, Bergmann after them

    for (std::int64_t bib = 600; bib < 610; ++bib) Person(bib, "Berg", "Anna");
    want = annas;
    for (std::int64_t bib = 600; want.size() < kSearchMax; ++bib) want.push_back(bib);
    EXPECT_EQ(Found({"berg", "anna"}), want);  // capped; Bergmann falls out
}

TEST_F(SearchTest, OneLetterFindsOnlyThatLetterAlone) {
    Person(1, "Berg");
    Person(2, "Adams", "", "B");
    EXPECT_EQ(Found({"b"}), std::vector<std::int64_t>{2});
}

TEST_F(SearchTest, TextLikeCustomFieldsAndReturnFields) {
    using eventmodel::CustomFieldType;
    auto ids = E().CustomFields->InsertChange({
        {.ID = 0, .Name = "Team", .FieldType = CustomFieldType::kText, .Enabled = true},
        {.ID = 0, .Name = "Hidden", .FieldType = CustomFieldType::kText, .Enabled = false},
        {.ID = 0, .Name = "Size", .FieldType = CustomFieldType::kDropDown, .Enabled = true},
    });
    ASSERT_TRUE(ids) << ids.error().Text();
    const PartID a = Person(1, "Ahn"), b = Person(2, "Berg"), c = Person(3, "Chen");
    ASSERT_TRUE(E().CustomFields->SaveValue(a, (*ids)[0], RString("Falcons"), true, &job));
    ASSERT_TRUE(E().CustomFields->SaveValue(b, (*ids)[1], RString("Falcons"), true, &job));
    ASSERT_TRUE(E().CustomFields->SaveValue(c, (*ids)[2], RString("Falcons"), true, &job));
    auto rows = parts.Search({"falc"}, {"Lastname", "Bib", "[Bib]*2"});
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 1u);
    const auto& row = rows->front();
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0].toString(), "Ahn");
    EXPECT_EQ(row[1].toInt(), 1);
    EXPECT_EQ(row[2].toInt(), 2);
}

// ---- frequent clubs ----

constexpr std::string_view kArchive =
    R"({"Participants":[)"
    R"({"ID":1,"RegNo":"R1","Lastname":"A","Firstname":"A","DateOfBirth":"","Club":"LG Nord"},)"
    R"({"ID":2,"RegNo":"R2","Lastname":"B","Firstname":"B","DateOfBirth":"","Club":"Old Club"},)"
    R"({"ID":3,"RegNo":"R3","Lastname":"C","Firstname":"C","DateOfBirth":"","Club":"Old Club"}],)"
    R"("Events":[]})";

class FrequentClubsTest : public SearchTest {
protected:
    archives::Archives archive{E(), sync};
    Participants withArchive{E(), sync, &archive};
};

TEST_F(FrequentClubsTest, ArchiveAndParticipantsCountedTogether) {
    ASSERT_TRUE(archive.Import(kArchive, job));
    std::int64_t bib = 1;
    // Club i is used 11 - i times: "Club 1" 10 times ... "Club 10" once.
    for (int i = 1; i <= 10; ++i)
        for (int n = 0; n < 11 - i; ++n) Person(bib++, "X", "", "Club " + std::to_string(i));
    Person(bib++, "X");  // no club
    for (int n = 0; n < 2; ++n) Person(bib++, "X", "", "LG NORD");

    auto top = withArchive.FrequentClubs("", 0);
    ASSERT_TRUE(top) << top.error().Text();
    EXPECT_EQ(*top, (std::vector<std::string>{"Club 1", "Club 2", "Club 3", "Club 4", "Club 5", "Club 6", "Club 7",
                                              "Club 8"}));

    // The archive's spelling and the participants' are separate names.
    auto nord = withArchive.FrequentClubs("nOrD", 5);
    ASSERT_TRUE(nord);
    EXPECT_EQ(*nord, (std::vector<std::string>{"LG NORD", "LG Nord"}));
    auto old = withArchive.FrequentClubs("old", 1);
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, std::vector<std::string>{"Old Club"});
    // Without an archive only the participants count.
    EXPECT_EQ(*parts.FrequentClubs("old", 0), std::vector<std::string>{});
}

// ---- age groups assigned again ----

class ReassignTest : public ParticipantsCmdTest {
protected:
    void SetUp() override {
        AddContest(1, "10 km");
        AddContest(2, "5 km");
        auto group = [](std::string name, std::int64_t set, int fromYear, int toYear) {
            eventmodel::AgeGroup g;
            g.Name = std::move(name), g.AGSet = set;
            g.DateStart = eventmodel::date::New(fromYear, 1, 1), g.DateEnd = eventmodel::date::New(toYear, 12, 31);
            return g;
        };
        auto ids = E().AgeGroups->InsertChange({group("Old1", 1, 1900, 1979), group("Young1", 1, 1980, 2020),
                                                group("Old2", 2, 1900, 1979), group("Young2", 2, 1980, 2020)});
        ASSERT_TRUE(ids) << ids.error().Text();
        old1 = (*ids)[0], young1 = (*ids)[1], old2 = (*ids)[2], young2 = (*ids)[3];
    }
    PartID Born(std::int64_t bib, std::int64_t contest, int year, std::int64_t group1, std::int64_t group2) {
        return AddParticipant(bib, contest, [&](eventmodel::Participant& p) {
            p.DateOfBirth = eventmodel::date::New(year, 6, 1), p.AgeGroup1 = group1, p.AgeGroup2 = group2;
        });
    }
    std::pair<std::int64_t, std::int64_t> Groups(PartID pid) {
        auto rec = E().Participants->Get(pid);
        return {(*rec)->AgeGroup1, (*rec)->AgeGroup2};
    }
    std::int64_t old1 = 0, young1 = 0, old2 = 0, young2 = 0;
};

TEST_F(ReassignTest, OnlyEmptyKeepsExistingGroupsOfTheSet) {
    const PartID empty = Born(1, 1, 1970, 0, 0), kept = Born(2, 1, 1970, young1, young2),
                 deleted = Born(3, 1, 1990, 0, 9999), otherContest = Born(4, 2, 1970, 0, 0);
    ASSERT_FALSE(parts.ReassignAgeGroupsWriteJob(1, 0, 2, true, job));
    EXPECT_EQ(writeJobs, 1);
    EXPECT_EQ(Groups(empty), std::make_pair(std::int64_t{0}, old2));
    EXPECT_EQ(Groups(kept), std::make_pair(young1, young2));  // a wrong group that exists stays
    EXPECT_EQ(Groups(deleted), std::make_pair(std::int64_t{0}, young2));
    EXPECT_EQ(Groups(otherContest), std::make_pair(std::int64_t{0}, std::int64_t{0}));

    // Without onlyEmpty, every set of the one participant named.
    ASSERT_FALSE(parts.ReassignAgeGroupsWriteJob(0, kept, 0, false, job));
    EXPECT_EQ(Groups(kept), std::make_pair(old1, old2));
    auto rows = E().History().GetByPID(*E().Participants->IDByPID(kept));
    ASSERT_TRUE(rows);
    std::int64_t groupRows = 0;
    for (const auto& r : *rows) groupRows += r->Field == participant::kAgeGroup1 || r->Field == participant::kAgeGroup2;
    EXPECT_EQ(groupRows, 2);
    // A set beyond the three selects none.
    ASSERT_FALSE(parts.ReassignAgeGroupsWriteJob(0, otherContest, 4, false, job));
    EXPECT_EQ(Groups(otherContest), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

}  // namespace search_test
}  // namespace qelserver::events::command::participantscmd
