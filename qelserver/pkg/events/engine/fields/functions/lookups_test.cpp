// The look-ups of entry fees, settings and direct-debit amounts on an event.
#include <gtest/gtest.h>

#include <string>

#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/entryfees/entryfees.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
namespace dec = eventmodel::decimal;

class LookupsTest : public enginetest::EventFixture {
 protected:
  // The texts of the call's values for pids; "<empty>" marks the empty value.
  std::vector<std::string> texts(const std::string& call) {
    auto l = Values(call, pids);
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < l->Len(); ++i) {
      const Variant v = l->Item(i);
      out.push_back(vt::IsEmpty(v) ? "<empty>" : v.toString());
    }
    return out;
  }
  // Saves the rules; returns their IDs.
  std::vector<std::int64_t> addRules(std::vector<eventmodel::EntryFee> rules) {
    auto ids = E().EntryFees->InsertChange(rules);
    EXPECT_TRUE(ids) << (ids ? "" : ids.error().Text());
    return ids ? *ids : std::vector<std::int64_t>{};
  }
  static eventmodel::EntryFee rule(std::string name, const char* fee, std::int64_t contest = 0) {
    eventmodel::EntryFee r;
    r.Name = std::move(name);
    r.Fee = *dec::FromString(fee);
    r.Contest = contest;
    r.DateStart = eventmodel::date::New(1900, 1, 1), r.DateEnd = eventmodel::date::New(2100, 1, 1);
    r.RegStart = eventmodel::date::ZeroDate, r.RegEnd = eventmodel::date::New(2100, 1, 1);
    return r;
  }

  PartIDList pids;
};

TEST_F(LookupsTest, EntryFeeAmountAndNamePerRunOfIDs) {
  const auto ids = addRules({rule("Adult", "25.50"), rule("Child", "10")});
  ASSERT_EQ(ids.size(), 2u);
  for (std::int64_t bib : {1, 2, 3, 4}) pids.push_back(AddParticipant(bib, 1));
  const std::string a = std::to_string(ids[0]), c = std::to_string(ids[1]);
  // Runs of equal IDs, an unknown ID in the middle and as the first value.
  const std::string sorted = "choose([Bib]; " + a + "; " + a + "; 999; " + c + ")";
  const std::string unknownFirst = "choose([Bib]; 999; " + c + "; " + c + "; 999)";
  EXPECT_EQ(texts("entryFeeAmount(" + sorted + ")"), (std::vector<std::string>{"25.5", "25.5", "<empty>", "10"}));
  EXPECT_EQ(texts("entryFeeName(" + sorted + ")"), (std::vector<std::string>{"Adult", "Adult", "", "Child"}));
  EXPECT_EQ(texts("entryFeeAmount(" + unknownFirst + ")"), (std::vector<std::string>{"<empty>", "10", "10", "<empty>"}));
  EXPECT_EQ(texts("entryFeeName(" + unknownFirst + ")"), (std::vector<std::string>{"", "Child", "Child", ""}));
  EXPECT_EQ(texts("entryFeeAmount()"), (std::vector<std::string>(4, "<empty>")));

  Dependency dep;
  FuncEntryFeeAmount(E().EntryFees.get()).AddDependency(dep, {});
  EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
}

TEST_F(LookupsTest, HasEntryFeeFollowsTheRuleContest) {
  const auto ids = addRules({rule("All", "5"), rule("Only 2", "7", 2)});
  ASSERT_EQ(ids.size(), 2u);
  pids = {AddParticipant(1, 1), AddParticipant(2, 2)};
  const std::string all = std::to_string(ids[0]), two = std::to_string(ids[1]);
  EXPECT_EQ(texts("hasEntryFee(" + all + ")"), (std::vector<std::string>{"1", "1"}));
  EXPECT_EQ(texts("hasEntryFee(" + two + ")"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(texts("hasEntryFee(999)"), (std::vector<std::string>{"0", "0"}));

  // The answer reads the rules and the participant's contest: both must be dependencies.
  Dependency dep;
  FuncHasEntryFee(E().EntryFees.get()).AddDependency(dep, {});
  EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
  EXPECT_GT(dep.GetEntityIDs().size(), 1u);  // also the participant fields the rules read
}

TEST_F(LookupsTest, EntryFeeMatrixCellsAndDependency) {
  addRules({rule("Adult", "20")});
  pids = {AddParticipant(1, 1), AddParticipant(2, 1)};
  // Each participant's own three values reach the engine.
  for (int column : {2, 4}) {
    const std::string want = E().EntryFees->EntryFeeMatrixValue("[Bib]=1", 0, dec::FromInt(column), nullptr).toString();
    const std::string call = "entryfeematrix(if([Bib]=1; \"[Bib]=1\"; \"x\"); 0; " + std::to_string(column) + ")";
    EXPECT_EQ(texts(call)[0], want) << call;
  }
  EXPECT_EQ(texts("entryfeematrix(\"\"; 99; 4)"), (std::vector<std::string>(2, "<empty>")));
  EXPECT_EQ(texts("entryfeematrix(\"\"; 1)"), (std::vector<std::string>(2, "<empty>")));

  Dependency dep;
  FuncEntryfeeMatrix(E().EntryFees.get()).AddDependency(dep, {});
  EXPECT_TRUE(dep.HasEntityID(E().EntryFees->EntityID()));
  EXPECT_TRUE(dep.InterRecordDependency);
}

TEST_F(LookupsTest, SettingReadsOnlyAllowedNames) {
  SetSetting("CreditorID", vt::RString("DE98ZZZ09999999999"));
  SetSetting("SEPAFILE_Bank", vt::RString("Bank A"));
  SetSetting("EventPassword", vt::RString("hidden"));
  pids = {AddParticipant(1, 1), AddParticipant(2, 1)};
  struct Case {
    const char* call;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"setting(\"creditorid\")", {"DE98ZZZ09999999999", "DE98ZZZ09999999999"}},
      {"setting(\"SepaFile_bank\")", {"Bank A", "Bank A"}},
      {"setting(\"SepaFile_Missing\")", {"<empty>", "<empty>"}},
      {"setting(\"EventPassword\")", {"ERR:not_allowed", "ERR:not_allowed"}},
      {"setting(\"CreditorIDX\")", {"ERR:not_allowed", "ERR:not_allowed"}},
      {"setting(\"\")", {"ERR:not_allowed", "ERR:not_allowed"}},
      {"setting(if([Bib]=1; \"EventPassword\"; \"CreditorID\"))", {"ERR:not_allowed", "DE98ZZZ09999999999"}},
      {"setting()", {"<empty>", "<empty>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(c.call), c.want) << c.call;

  Dependency dep;
  FuncSetting(E().Settings.get()).AddDependency(dep, {});
  EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(LookupsTest, SepaAmountByParticipantID) {
  pids = AddParticipants(12, 1);
  const auto amounts = texts("sepaAmount(\"12;15.50\n7;3\n5;x\n1\n" "11;1;2\")");
  ASSERT_EQ(amounts.size(), 12u);
  EXPECT_EQ(amounts[11], "15.5");
  EXPECT_EQ(amounts[6], "3");
  EXPECT_EQ(amounts[4], "0");        // not a number
  EXPECT_EQ(amounts[0], "<empty>");  // "1" alone, and "12;..." is not ID 1
  EXPECT_EQ(amounts[10], "1");       // the second field only
  EXPECT_EQ(amounts[1], "<empty>");
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
