#include "tavro/pkg/gui/settingsstore/settingsstore.h"

#include <nlohmann/json.hpp>

#include <strings.h>

#include "lib/helpers/jsontext.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"

namespace tavro::gui::settingsstore {

namespace {

constexpr std::string_view kFile = "settings.json";

void addText(std::string& out, std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    lib::helpers::AddJSONStringToBuilder(out, value);
}

void addBool(std::string& out, std::string_view key, bool value) {
    out += ",\"";
    out += key;
    out += value ? "\":true" : "\":false";
}

bool keyIs(const std::string& key, const char* name) { return ::strcasecmp(key.c_str(), name) == 0; }

void readText(const nlohmann::json& v, std::string& field) {
    if (v.is_string()) field = v.get<std::string>();
}

void readBool(const nlohmann::json& v, bool& field) {
    if (v.is_boolean()) field = v.get<bool>();
}

void readList(const nlohmann::json& v, std::optional<std::vector<std::string>>& field) {
    if (v.is_null()) {
        field.reset();
        return;
    }
    if (!v.is_array()) return;
    std::vector<std::string> files;
    for (const auto& f : v) {
        if (!f.is_string()) return;  // the whole field keeps its value
        files.push_back(f.get<std::string>());
    }
    field = std::move(files);
}

}  // namespace

std::string Encode(const Settings& s) {
    // Written by hand: nlohmann would neither escape < > & nor survive paths that are not UTF-8.
    std::string out = "{\"LastFiles\":";
    if (!s.LastFiles) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < s.LastFiles->size(); ++i) {
            if (i > 0) out += ',';
            lib::helpers::AddJSONStringToBuilder(out, (*s.LastFiles)[i]);
        }
        out += ']';
    }
    addBool(out, "DHCP", s.DHCP);
    addBool(out, "ForwardingReconnect", s.ForwardingReconnect);
    addText(out, "User", s.User);
    addText(out, "PW", s.PW);
    addText(out, "TrustToken", s.TrustToken);
    addText(out, "SignInAs", s.SignInAs);
    addText(out, "LiveBackupServer", s.LiveBackupServer);
    addBool(out, "FirstStartDone", s.FirstStartDone);
    addText(out, "Language", s.Language);
    out += '}';
    return out;
}

void Decode(std::string_view text, Settings& s) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return;
    for (const auto& [key, v] : doc.items()) {
        if (keyIs(key, "LastFiles"))
            readList(v, s.LastFiles);
        else if (keyIs(key, "DHCP"))
            readBool(v, s.DHCP);
        else if (keyIs(key, "ForwardingReconnect"))
            readBool(v, s.ForwardingReconnect);
        else if (keyIs(key, "User"))
            readText(v, s.User);
        else if (keyIs(key, "PW"))
            readText(v, s.PW);
        else if (keyIs(key, "TrustToken"))
            readText(v, s.TrustToken);
        else if (keyIs(key, "SignInAs"))
            readText(v, s.SignInAs);
        else if (keyIs(key, "LiveBackupServer"))
            readText(v, s.LiveBackupServer);
        else if (keyIs(key, "FirstStartDone"))
            readBool(v, s.FirstStartDone);
        else if (keyIs(key, "Language"))
            readText(v, s.Language);
    }
}

void Store::load() {
    auto text = lib::helpers::resources::Read(kFile);
    if (!text) return;
    std::lock_guard l(mu_);
    Decode(*text, s_);
}

lib::log::errors::Result<void> Store::saveLocked() {
    auto ok = lib::helpers::resources::Write(kFile, Encode(s_));
    if (!ok) lib::log::Err(ok.error(), "error saving last file");
    return ok;
}

lib::log::errors::Result<void> Store::Save() {
    std::lock_guard l(mu_);
    return saveLocked();
}

lib::log::errors::Result<void> Store::Change(const std::function<void(Settings&)>& fn) {
    std::lock_guard l(mu_);
    fn(s_);
    return saveLocked();
}

Settings Store::Get() const {
    std::lock_guard l(mu_);
    return s_;
}

}  // namespace tavro::gui::settingsstore
