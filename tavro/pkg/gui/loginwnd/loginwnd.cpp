#include "tavro/pkg/gui/loginwnd/loginwnd.h"

#include <sys/random.h>

#include <thread>

#include <imgui.h>
#include <imgui_stdlib.h>

#include "lib/helpers/crypt.h"
#include "lib/helpers/resources/resources.h"
#include "lib/helpers/text.h"
#include "lib/zvbase/authapi/authapi.h"
#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui::loginwnd {

namespace auth = lib::zvbase::auth;
namespace errors = lib::log::errors;
namespace resources = lib::helpers::resources;

namespace {

constexpr std::string_view kKeyFile = "login.key";

bool isKey(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

errors::Result<std::string> InstallationKey() {
    static std::mutex mu;
    std::lock_guard lock(mu);
    if (auto have = resources::Read(kKeyFile)) {
        std::string k(lib::helpers::TrimSpace(*have));
        if (isKey(k)) return k;
    }
    unsigned char raw[32];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw))
        return std::unexpected(errors::New("error drawing the login key"));
    static constexpr char hex[] = "0123456789abcdef";
    std::string k;
    for (unsigned char b : raw) {
        k += hex[b >> 4];
        k += hex[b & 15];
    }
    if (auto w = resources::Write(kKeyFile, k, 0600); !w) return std::unexpected(w.error());
    return k;
}

LoginDialog::LoginDialog(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.info) o_.info = [](const std::string&) {};
    if (!o_.run) o_.run = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
    key_ = o_.key;
    if (key_.empty()) {
        if (auto k = InstallationKey()) key_ = *k;
    }
    if (o_.store) {
        const auto s = o_.store->Get();
        user_ = s.User;
        if (!s.PW.empty() && !key_.empty()) {
            if (auto pw = lib::helpers::StringDecrypt(s.PW, key_)) pw_ = *pw;
        }
    }
}

#define LOCKED_SET(name, member, type) \
    void LoginDialog::name(type v) {   \
        std::lock_guard lock(mu_);     \
        member = std::move(v);         \
    }
LOCKED_SET(SetUser, user_, std::string)
LOCKED_SET(SetPassword, pw_, std::string)
LOCKED_SET(SetSavePassword, savePW_, bool)
LOCKED_SET(SetCode, code_, std::string)
LOCKED_SET(SetTrustDevice, trust_, bool)
#undef LOCKED_SET

#define LOCKED_GET(name, member, type) \
    type LoginDialog::name() const {   \
        std::lock_guard lock(mu_);     \
        return member;                 \
    }
LOCKED_GET(User, user_, std::string)
LOCKED_GET(Password, pw_, std::string)
LOCKED_GET(SavePassword, savePW_, bool)
LOCKED_GET(CodeShown, codeShown_, bool)
LOCKED_GET(AccountsShown, accountsShown_, bool)
LOCKED_GET(AccountEntries, entries_, std::vector<std::string>)
LOCKED_GET(SignInAs, signInAs_, std::string)
LOCKED_GET(Open, open_, bool)
#undef LOCKED_GET

std::string LoginDialog::AccountChoice() const {
    std::lock_guard lock(mu_);
    return choice_ >= 0 ? entries_[static_cast<std::size_t>(choice_)] : std::string();
}

void LoginDialog::ChooseAccount(const std::string& entry) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i] != entry) continue;
        choice_ = static_cast<int>(i);
        signInAs_ = values_[i];
        return;
    }
}

void LoginDialog::OK() {
    std::string user, pw, code, signInAs;
    bool trust = false, savePW = false;
    {
        std::lock_guard lock(mu_);
        if (answered_ || busy_) return;
        busy_ = true;
        user = user_;
        pw = pw_;
        code = code_;
        signInAs = signInAs_;
        trust = trust_;
        savePW = savePW_;
    }
    struct Done {
        LoginDialog* d;
        ~Done() {
            std::lock_guard lock(d->mu_);
            d->busy_ = false;
        }
    } done{this};

    if (user.empty() || pw.empty()) {
        o_.info(o_.text("LOGIN_MSG_ENTERLOGIN"));
        return;
    }
    const settingsstore::Settings stored = o_.store ? o_.store->Get() : settingsstore::Settings{};
    std::string trustToken = stored.TrustToken;
    if (!trustToken.empty() && !key_.empty()) {
        if (auto plain = lib::helpers::StringDecrypt(trustToken, key_)) trustToken = *plain;
    }
    auto token = auth::GetNewToken({auth::WithCredentials(user, pw), auth::WithTrustToken(trustToken),
                                    auth::WithTOTP(code), auth::WithSignInAs(signInAs)});
    if (!token) {
        if (token.error().Text().find("totp code needed") != std::string::npos) {
            std::lock_guard lock(mu_);
            codeShown_ = true;
            focusCode_ = true;
            return;
        }
        o_.info(o_.text("CON_LOGINFAILED"));
        return;
    }
    if (!code.empty() && o_.store) {
        std::string sealed;
        if (trust) {
            if (auto tt = auth::TokenTrustToken(user, pw, code); tt && !key_.empty()) {
                if (auto s = lib::helpers::StringEncrypt(*tt, key_)) sealed = *s;
            }
        }
        if (trust && sealed.empty()) {
            // a failed trust-token request is silent and keeps what is stored
        } else {
            (void)o_.store->Change([&](settingsstore::Settings& s) { s.TrustToken = sealed; });
        }
    }
    if (signInAs.empty()) {
        auto api =
            lib::zvbase::authapi::NewAPI({lib::zvbase::genapi::WithToken(token->TokenType + " " + token->AccessToken)});
        auto accounts = api.SignInAsOptions();
        if (!accounts) {
            o_.info(o_.text("CON_LOGINFAILED"));
            return;
        }
        if (!accounts->empty()) {
            std::lock_guard lock(mu_);
            entries_ = {user};
            values_ = {user};
            choice_ = 0;
            signInAs_ = user;
            for (const auto& a : *accounts) {
                entries_.push_back("[" + std::to_string(a.ID) + "] " + a.Name);
                values_.push_back(std::to_string(a.ID));
                if (values_.back() == stored.SignInAs && choice_ == 0) {
                    choice_ = static_cast<int>(entries_.size() - 1);
                    signInAs_ = values_.back();
                }
            }
            accountsShown_ = true;
            return;
        }
    }
    if (o_.store) {
        std::string sealedPW;
        if (savePW && !key_.empty()) {
            if (auto s = lib::helpers::StringEncrypt(pw, key_)) sealedPW = *s;
        }
        (void)o_.store->Change([&](settingsstore::Settings& s) {
            s.User = std::string(lib::helpers::TrimSpace(user));
            s.PW = sealedPW;  // an unchecked box forgets the password
            s.SignInAs = signInAs;
        });
    }
    {
        std::lock_guard lock(mu_);
        if (answered_) return;
        answered_ = true;
        open_ = false;
    }
    if (o_.callback) o_.callback(signInAs.empty() ? user : signInAs, std::move(*token), true);
}

void LoginDialog::Cancel() {
    {
        std::lock_guard lock(mu_);
        open_ = false;
        if (answered_) return;
        answered_ = true;
    }
    if (o_.callback) o_.callback("", std::nullopt, false);
}

void LoginDialog::Draw() {
    if (!Open()) return;
    const std::string id =
        o_.text("LOGIN_CAPTION") + "##login" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    ImGui::SetNextWindowSize({300, 200}, ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr)) return;
    bool submit = false, busy = false;
    {
        std::lock_guard lock(mu_);
        busy = busy_;
        if (busy) ImGui::BeginDisabled();
        ImGui::TextUnformatted((o_.text("LOGIN_LBLLABEL0") + "   ").c_str());
        ImGui::SameLine(110);
        ImGui::SetNextItemWidth(-4);
        submit |= ImGui::InputText("##user", &user_, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::TextUnformatted((o_.text("LOGIN_LBLLABEL1") + "   ").c_str());
        ImGui::SameLine(110);
        ImGui::SetNextItemWidth(-4);
        submit |= ImGui::InputText("##pw", &pw_, ImGuiInputTextFlags_Password | ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::Checkbox(o_.text("LOGIN_CHKSAVEPW").c_str(), &savePW_);
        if (codeShown_) {
            ImGui::Dummy({0, 8});
            ImGui::TextUnformatted(o_.text("START2_LABEL7").c_str());
            ImGui::Separator();
            ImGui::TextUnformatted(o_.text("START2_LABEL8").c_str());
            ImGui::SameLine();
            if (focusCode_) {
                ImGui::SetKeyboardFocusHere();
                focusCode_ = false;
            }
            ImGui::SetNextItemWidth(-4);
            ImGui::InputText("##code", &code_);
            ImGui::TextWrapped("%s", o_.text("START2_LABEL9").c_str());
            ImGui::Checkbox(o_.text("LOGIN_TRUSTDEVICE").c_str(), &trust_);
        }
        if (accountsShown_) {
            ImGui::Dummy({0, 8});
            ImGui::TextUnformatted(o_.text("START2_LABEL11").c_str());
            ImGui::Separator();
            ImGui::SetNextItemWidth(-4);
            const std::string current = choice_ >= 0 ? entries_[static_cast<std::size_t>(choice_)] : "(Select one)";
            if (ImGui::BeginCombo("##signinas", current.c_str())) {
                for (std::size_t i = 0; i < entries_.size(); ++i) {
                    ImGui::PushID(static_cast<int>(i));
                    if (ImGui::Selectable(entries_[i].c_str(), choice_ == static_cast<int>(i))) {
                        // the first entry with that text wins
                        for (std::size_t j = 0; j < entries_.size(); ++j) {
                            if (entries_[j] == entries_[i]) {
                                choice_ = static_cast<int>(j);
                                signInAs_ = values_[j];
                                break;
                            }
                        }
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
        if (busy) ImGui::EndDisabled();
    }
    const auto pressed = widgets::OkCancelRow(o_.text("GEN_BTN_CANCEL"), o_.text("GEN_BTN_OK"));
    if ((submit || pressed == widgets::Pressed::OK) && !busy) o_.run([self = shared_from_this()] { self->OK(); });
    if (pressed == widgets::Pressed::Cancel) Cancel();
    if (!Open()) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

std::shared_ptr<LoginDialog> ShowLogin(Options o) { return std::make_shared<LoginDialog>(std::move(o)); }

}  // namespace tavro::gui::loginwnd
