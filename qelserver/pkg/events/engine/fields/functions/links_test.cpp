// ChangeLink and encryptPassword over an event's forms and participants.
#include <gtest/gtest.h>

#include <string>

#include "lib/qelbase/job/job.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;

class LinksTest : public enginetest::EventFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(E().Settings->EventIDUpdate("EVT1"));
        SetSetting(
            "Registration_Change Form & Co",
            vt::RString(R"({"Name":"Change Form & Co","Key":"K 1","Type":"change_single","ChangeKeySalt":"s3cret"})"));
        SetSetting("Registration_Group",
                   vt::RString(R"({"Name":"Group","Key":"G","Type":"change_group","ChangeKeySalt":"s3cret"})"));
        SetSetting("Registration_GroupByID", vt::RString(R"({"Name":"GroupByID","Key":"G","Type":"change_group",)"
                                                         R"("ChangeKeySalt":"s3cret","ChangeIdentityField":"ID"})"));
        SetSetting("Registration_NoSalt", vt::RString(R"({"Name":"NoSalt","Key":"K","Type":"change_single"})"));
        SetSetting("Registration_Entry",
                   vt::RString(R"({"Name":"Entry","Key":"K","Type":"single","ChangeKeySalt":"x"})"));
        SetSetting("Registration_Broken", vt::RString(R"({"Name":)"));
        for (std::int64_t bib : {1, 2}) pids.push_back(AddParticipant(bib, 0));
        // The second joins the first one's group.
        const lib::qelbase::job::QELJob job{.ConnectionName = "test", .UserNameForHistory = "test"};
        auto joined = E().Participants->UpdateParticipant(
            pids[1], {{memdb::participants::participant::kGroupID, vt::RInt(1)}}, true, true, job);
        ASSERT_TRUE(joined) << joined.error.Text();
    }
    std::string link(std::string_view call, std::size_t row) {
        return Values(call, pids)->Item(static_cast<std::int64_t>(row)).toString();
    }

    PartIDList pids;
};

TEST_F(LinksTest, ChangeLinkShapesKeysAndEscaping) {
    ASSERT_EQ(Value("ID", pids[0]).toString(), "1");
    ASSERT_EQ(Value("groupID", pids[1]).toString(), "1");
    const std::string key1 = "&changeID=1&changeKey=de6e460b7339f417e34868c33b75e05e";  // md5("1_s3cret_EVT1")
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\")", 0),
              "https://portal.zelvar.example/EVT1?regname=Change+Form+%26+Co&k=K+1" + key1);
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\"; \"my\")", 0),
              "https://portal.zelvar.example/EVT1?regname=Change+Form+%26+Co&k=K+1" + key1);
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\"; \"events\")", 0),
              "https://registrations.zelvar.example/registrations/?event=EVT1&n=Change+Form+%26+Co&k=K+1" + key1);
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\"; \"shop.example.org/reg?x=1\")", 0),
              "https://shop.example.org/reg?x=1&n=Change+Form+%26+Co&k=K+1" + key1);
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\"; \"shop.example.org/reg\")", 1),
              "https://shop.example.org/"
              "reg?n=Change+Form+%26+Co&k=K+1&changeID=2&changeKey=2c37349ec4626cb59184f6725fa13ef5");

    // A group form keys the group: one link for all its members, unless it identifies by ID.
    const std::string group = "https://portal.zelvar.example/EVT1?regname=Group&k=G" + key1;
    EXPECT_EQ(link("ChangeLink(\"Group\")", 0), group);
    EXPECT_EQ(link("ChangeLink(\"Group\")", 1), group);
    EXPECT_EQ(link("ChangeLink(\"GroupByID\")", 1),
              "https://portal.zelvar.example/"
              "EVT1?regname=GroupByID&k=G&changeID=2&changeKey=2c37349ec4626cb59184f6725fa13ef5");

    // No link: no salt, no change form, no or an unreadable setting (also right after a good form).
    for (const char* call : {"ChangeLink(\"NoSalt\")", "ChangeLink(\"Entry\")", "ChangeLink(\"Missing\")",
                             "ChangeLink(\"Broken\")", "ChangeLink(\"\")", "ChangeLink()"}) {
        EXPECT_EQ(link(call, 0), "") << call;
    }
    EXPECT_EQ(link("ChangeLink(if([Bib]=1; \"Group\"; \"Missing\"))", 1), "");

    // The key follows the event ID; the value follows the settings.
    ASSERT_TRUE(E().Settings->EventIDUpdate("EVT2"));
    EXPECT_EQ(link("ChangeLink(\"Change Form & Co\")", 0).find(key1), std::string::npos);
    Dependency dep;
    FuncChangeLink(E().Settings.get(), &Registry(), {}).AddDependency(dep, {});
    EXPECT_TRUE(dep.HasEntityID(E().Settings->EntityID()));
}

TEST_F(LinksTest, EncryptPasswordPerParticipantID) {
    EXPECT_EQ(link("encryptPassword(\"pw\")", 0), "ECCE6894330A62F33831463502EFA138");  // md5("1_pw")
    EXPECT_EQ(link("encryptPassword(\"pw\")", 1), "33EE9A84E0B6166668677207F2DE46D9");  // md5("2_pw")
    EXPECT_EQ(link("encryptPassword(\"\")", 0), "5EDB4E8E2E635E611E3A6F7F0C019EEB");    // md5("1_")
    EXPECT_EQ(link("encryptPassword()", 0), "");
    const FuncEncryptPassword f(E().Participants.get());
    const FieldParams args({valuefields::NewField(vt::RString("pw"))});
    EXPECT_EQ(f.GetValueMulti({9999}, args, nullptr)->Item(0).toString(), "");  // no record: nothing
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
