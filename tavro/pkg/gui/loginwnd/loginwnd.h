// loginwnd: the login dialog of the online operations. It gets a token of the authentication service
// for user and password, asks for a one-time code when the service wants one (and keeps a trust token
// when the user trusts the device), and offers the accounts the user may sign in as. User, password
// (when "save password" is checked; unchecking forgets it), trust token and account go to the settings
// file; password and trust token sealed under the installation's key, which lives in a 0600 file of
// its own beside the settings. The callback runs once: the account (or user) and the token, or "" and
// false on Cancel and every other way out. OK's requests run in a task of their own, never in a frame.
//
//   auto login = loginwnd::ShowLogin({.text = tr, .store = &settings, .info = infoBox,
//                                     .callback = [](std::string user, std::optional<auth::Token> t, bool ok) {}});
//   login->Draw();   // on the UI thread inside a frame
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/zvbase/auth/auth.h"
#include "tavro/pkg/gui/settingsstore/settingsstore.h"

namespace tavro::gui::loginwnd {

// Returns the installation's login-password key (64 hexadecimal digits): read from "login.key" of the
// per-user data folder, drawn at random and written there (0600) the first time.
lib::log::errors::Result<std::string> InstallationKey();

struct Options {
    std::function<std::string(std::string_view key)> text{};  // the translation
    settingsstore::Store* store = nullptr;
    std::string key{};  // the login-password key; "": InstallationKey()
    // Shows an information box titled with the caption; it may block (it runs in OK's task).
    std::function<void(const std::string& message)> info{};
    // Runs OK's work off the UI thread; null: a thread of its own.
    std::function<void(std::function<void()>)> run{};
    std::function<void(std::string user, std::optional<lib::zvbase::auth::Token> token, bool ok)> callback{};
};

class LoginDialog : public std::enable_shared_from_this<LoginDialog> {
public:
    explicit LoginDialog(Options o);
    // The entries and checks as the user changes them.
    void SetUser(std::string s);
    void SetPassword(std::string s);
    void SetSavePassword(bool on);
    void SetCode(std::string s);
    void SetTrustDevice(bool on);
    // Chooses the account entry with that text (the first one that has it).
    void ChooseAccount(const std::string& entry);
    std::string User() const;
    std::string Password() const;
    bool SavePassword() const;
    // Return whether the second-factor and account groups show.
    bool CodeShown() const;
    bool AccountsShown() const;
    // The account entries offered, the chosen one and the value it stands for.
    std::vector<std::string> AccountEntries() const;
    std::string AccountChoice() const;
    std::string SignInAs() const;
    // OK (and Enter in user or password): the login steps, in the calling thread; a second OK while one
    // runs does nothing.
    void OK();
    // Cancel: hides the dialog and answers "" and false unless it has answered.
    void Cancel();
    bool Open() const;
    // Draws the dialog (300 × 200 at first) as an ImGui modal while it is open.
    void Draw();

private:
    Options o_;
    mutable std::mutex mu_;
    std::string user_, pw_, code_, signInAs_;
    bool savePW_ = true, trust_ = false, codeShown_ = false, accountsShown_ = false;
    std::vector<std::string> entries_, values_;
    int choice_ = -1;
    bool busy_ = false, answered_ = false, open_ = true, focusCode_ = false;
    std::string key_;
};

// Returns the dialog, shown (the window draws it).
std::shared_ptr<LoginDialog> ShowLogin(Options o);

}  // namespace tavro::gui::loginwnd
