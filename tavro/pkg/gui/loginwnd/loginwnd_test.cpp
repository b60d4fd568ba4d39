#include "tavro/pkg/gui/loginwnd/loginwnd.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/helpers/crypt.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace tavro::gui::loginwnd {
namespace {

namespace fs = std::filesystem;
namespace resources = lib::helpers::resources;
using lib::zvbase::servicestub::Answer;
using lib::zvbase::servicestub::Recorded;
using lib::zvbase::servicestub::Stub;

constexpr const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The form field of a posted body ("" when absent).
std::string field(const std::string& body, const std::string& name) {
    const std::string at = name + "=";
    std::size_t p = body.rfind("&" + at) != std::string::npos ? body.rfind("&" + at) + 1
                                                              : (body.starts_with(at) ? 0 : std::string::npos);
    if (p == std::string::npos) return "";
    p += at.size();
    return body.substr(p, body.find('&', p) - p);
}

// An authentication service that wants a one-time code unless a trust token "TT" comes along, offers
// the accounts in `accounts` and counts the logins.
class Login : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        fs::create_directories(home_.Path() / "work");
        ASSERT_TRUE(resources::Init((home_.Path() / "work").string(), "TAVRO"));
    }
    Answer serve(const Recorded& r) {
        if (r.target == "/token/get") {
            if (field(r.body, "pw") != "secret") return {401, R"({"error":"wrong password"})"};
            if (needCode && field(r.body, "trusttoken") != "TT" && field(r.body, "totp") != "123456") {
                return {401, R"({"error":"totp code needed"})"};
            }
            return {200, R"({"access_token":"at-)" + field(r.body, "signinas") +
                             R"(","token_type":"Bearer","expiry":"2030-01-01T00:00:00Z"})"};
        }
        if (r.target == "/token/trusttoken") return {200, "TT"};
        if (r.target.starts_with("/signinas/options")) return {accountsStatus, accounts};
        return {404, "{}"};
    }
    std::shared_ptr<LoginDialog> dialog() {
        return ShowLogin({.text = [](std::string_view k) { return std::string(k); },
                          .store = &store,
                          .key = kKey,
                          .info = [this](const std::string& m) { infos.push_back(m); },
                          .run = {},
                          .callback =
                              [this](std::string u, std::optional<lib::zvbase::auth::Token> t, bool ok) {
                                  answers.push_back({std::move(u), t ? t->AccessToken : "", ok});
                              }});
    }
    std::size_t logins() const {
        std::size_t n = 0;
        for (const auto& r : stub.Requests()) n += r.target == "/token/get";
        return n;
    }

    struct Reply {
        std::string user, access;
        bool ok;
    };
    bool needCode = false;
    int accountsStatus = 200;
    std::string accounts = "[]";
    std::vector<std::string> infos;
    std::vector<Reply> answers;
    lib::testsupport::TempDir home_{"login"};
    settingsstore::Store store;
    Stub stub{[this](const Recorded& r) { return serve(r); }};
    lib::zvbase::servicestub::SettingsScope settings{
        [this](lib::zvbase::Settings& s) { s.Auth = stub.AsService("authentication service"); }};
};

TEST_F(Login, EmptyFieldsSendNothing) {
    for (auto [user, pw] : {std::pair{"", "secret"}, std::pair{"anna", ""}}) {
        auto d = dialog();
        d->SetUser(user);
        d->SetPassword(pw);
        d->OK();
        EXPECT_TRUE(d->Open());
    }
    EXPECT_EQ(infos, (std::vector<std::string>{"LOGIN_MSG_ENTERLOGIN", "LOGIN_MSG_ENTERLOGIN"}));
    EXPECT_TRUE(stub.Requests().empty());
    EXPECT_TRUE(answers.empty());
}

TEST_F(Login, RefusedLoginStaysOpenAndCancelAnswersOnce) {
    auto d = dialog();
    d->SetUser("anna");
    d->SetPassword("wrong");
    d->OK();
    EXPECT_EQ(infos, (std::vector<std::string>{"CON_LOGINFAILED"}));
    EXPECT_TRUE(d->Open());
    d->Cancel();
    d->Cancel();
    d->OK();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].user, "");
}

TEST_F(Login, CodeThenTrustTokenStoredAndReused) {
    needCode = true;
    auto d = dialog();
    d->SetUser(" anna ");
    d->SetPassword("secret");
    d->OK();
    EXPECT_TRUE(d->CodeShown());
    EXPECT_TRUE(answers.empty());
    d->SetCode("123456");
    d->SetTrustDevice(true);
    d->OK();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].user, " anna ");
    const auto s = store.Get();
    EXPECT_EQ(s.User, "anna");
    EXPECT_EQ(lib::helpers::StringDecrypt(s.TrustToken, kKey).value_or(""), "TT");
    EXPECT_EQ(lib::helpers::StringDecrypt(s.PW, kKey).value_or(""), "secret");
    EXPECT_EQ(s.SignInAs, "");
    for (const char* secret : {"secret", "TT"}) EXPECT_EQ(s.PW.find(secret), std::string::npos);

    // The next login sends the stored trust token in place of a code; the password comes back filled.
    auto again = dialog();
    EXPECT_EQ(again->User(), "anna");
    EXPECT_EQ(again->Password(), "secret");
    EXPECT_TRUE(again->SavePassword());
    again->OK();
    EXPECT_FALSE(again->CodeShown());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[1].ok);
    std::string lastLogin;
    for (const auto& r : stub.Requests()) {
        if (r.target == "/token/get") lastLogin = r.body;
    }
    EXPECT_EQ(field(lastLogin, "trusttoken"), "TT");
}

TEST_F(Login, StoredAccountPreselectedAndConfirmedWithASecondOK) {
    accounts = R"([{"ID":7,"Name":"Club A"},{"ID":9,"Name":"Club B"}])";
    ASSERT_TRUE(store.Change([](settingsstore::Settings& s) { s.SignInAs = "9"; }));
    auto d = dialog();
    d->SetUser("anna");
    d->SetPassword("secret");
    d->OK();
    EXPECT_TRUE(d->AccountsShown());
    EXPECT_EQ(d->AccountEntries(), (std::vector<std::string>{"anna", "[7] Club A", "[9] Club B"}));
    EXPECT_EQ(d->AccountChoice(), "[9] Club B");
    EXPECT_TRUE(answers.empty());
    d->OK();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].user, "9");
    EXPECT_EQ(answers[0].access, "at-9");
    EXPECT_EQ(store.Get().SignInAs, "9");
    EXPECT_EQ(logins(), 2u);

    // Choosing the login name answers it.
    auto other = dialog();
    other->OK();
    other->ChooseAccount("anna");
    other->OK();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].user, "anna");
}

TEST_F(Login, NoAccountsAnswersTheUserAndAFailedListStaysOpen) {
    auto d = dialog();
    d->SetUser("anna");
    d->SetPassword("secret");
    d->SetSavePassword(false);
    d->OK();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].user, "anna");
    EXPECT_EQ(store.Get().SignInAs, "");
    EXPECT_EQ(store.Get().PW, "") << "an unchecked box forgets the password";

    accountsStatus = 500;
    auto failing = dialog();
    failing->SetPassword("secret");
    failing->OK();
    EXPECT_TRUE(failing->Open());
    EXPECT_EQ(infos, (std::vector<std::string>{"CON_LOGINFAILED"}));
}

TEST_F(Login, InstallationKeyIsDrawnOnceAndPrivate) {
    auto first = InstallationKey();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->size(), 64u);
    EXPECT_EQ(InstallationKey().value_or(""), *first);
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(resources::DynamicDir()) / "login.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A password saved under another key leaves the entry empty.
    ASSERT_TRUE(
        store.Change([](settingsstore::Settings& s) { s.PW = lib::helpers::StringEncrypt("secret", kKey).value(); }));
    auto d = ShowLogin({.store = &store});
    EXPECT_EQ(d->Password(), "");
}

}  // namespace
}  // namespace tavro::gui::loginwnd
