// The data token that proves the payment state comes back from the browser unchanged, with the
// installation's secret it is keyed with, and the login value of a participant logged in on the website.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "lib/helpers/hash.h"
#include "lib/helpers/httpparams.h"
#include "lib/helpers/random.h"
#include "lib/helpers/resources/resources.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {

namespace {

namespace resources = lib::helpers::resources;

std::mutex gSecretMu;
std::string gSecret;  // guarded by gSecretMu; empty: not known yet

constexpr std::string_view kHexDigits = "0123456789abcdef";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

bool isHexKey(std::string_view key) {
    if (key.size() != 32) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The value of the first "changeKey" query parameter of the link; "" when it has none.
std::string linkChangeKey(std::string_view link) {
    const auto q = link.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = link.substr(q + 1);
    query = query.substr(0, query.find('#'));
    lib::helpers::HTTPParams params;
    params.Parse(query, false);
    return params.GetString("changeKey");
}

}  // namespace

void SetDataTokenSecret(std::string secret) {
    std::lock_guard lock(gSecretMu);
    gSecret = std::move(secret);
}

namespace internal {

errors::Result<std::string> dataTokenSecret() {
    std::lock_guard lock(gSecretMu);
    if (!gSecret.empty()) return gSecret;
    if (const std::string& configured = lib::zvbase::Current().RegistrationTokenSecret; !configured.empty()) {
        gSecret = configured;
        return gSecret;
    }
    if (resources::DynamicDir().empty()) {
        return std::unexpected(errors::New("data token secret: no data folder"));
    }
    auto stored = resources::Read(kDataTokenSecretFile);
    if (stored && !trimmed(*stored).empty()) {
        gSecret = std::string(trimmed(*stored));
        return gSecret;
    }
    if (!stored && !errors::Is(stored.error(), errors::ErrNotExist())) {
        // Never replace a secret that exists but cannot be read: other servers may share it.
        return std::unexpected(errors::Wrap(stored.error(), errors::Msg{"data token secret"}));
    }
    auto fresh = lib::helpers::RandomStringWithCharset(64, kHexDigits);
    if (!fresh) return std::unexpected(fresh.error());
    if (auto ok = resources::Write(kDataTokenSecretFile, *fresh, 0600); !ok) {
        return std::unexpected(errors::Wrap(ok.error(), errors::Msg{"data token secret"}));
    }
    gSecret = std::move(*fresh);
    return gSecret;
}

void appendDataTokenText(std::string& out, const std::vector<VariantMap>& records,
                         const std::vector<std::vector<EntryFeeItem>>& entryFees, std::string_view eventID) {
    // VariantMap orders its keys by bytes, so the object members come out sorted whatever the input order.
    out += "[[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        records[i].AppendJSON(out);
    }
    out += "],";
    out += '[';
    for (std::size_t i = 0; i < entryFees.size(); ++i) {
        if (i) out += ',';
        record::AppendJSON(out, entryFees[i]);
    }
    out += ']';
    out += ',';
    record::AppendJSONString(out, eventID);
    out += ']';
}

std::string hmacToken(std::string_view secret, std::string_view text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    std::string out(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        out[2 * i] = kHexDigits[mac[i] >> 4];
        out[2 * i + 1] = kHexDigits[mac[i] & 0xf];
    }
    return out;
}

errors::Result<std::string> calcDataToken(const std::vector<VariantMap>& records,
                                          const std::vector<std::vector<EntryFeeItem>>& entryFees,
                                          std::string_view eventID) {
    auto secret = dataTokenSecret();
    if (!secret) return std::unexpected(secret.error());
    std::string text;
    text.reserve(256 * records.size() + 64);
    appendDataTokenText(text, records, entryFees, eventID);
    return hmacToken(*secret, text);
}

errors::Result<Variant> getLoginValue(const Handler& h, std::string_view field,
                                      const eventmodel::website::RegistrationLoginResponse* login) {
    if (!login) return std::unexpected(errors::New("no login data given", errors::ErrNo{400}));
    const std::pair<const std::string, std::string>* entry = nullptr;
    if (login->ChangeKeys) {
        // std::map walks the form names in sorted order, so the choice does not depend on the browser.
        for (const auto& kv : *login->ChangeKeys) {
            if (isHexKey(kv.second)) {
                entry = &kv;
                break;
            }
        }
    }
    if (!entry) return std::unexpected(errors::New("changeKey invalid", errors::ErrNo{400}));
    std::string quoted = "\"";
    for (char c : entry->first) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += '"';
    auto rows = h.client->Data().Get({std::string(field), "ChangeLink(" + quoted + ")"},
                                     "[ID]=" + std::to_string(login->ID), {}, {}, 0, 0, "", {});
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return std::unexpected(errors::New("changeID not found", errors::ErrNo{400}));
    const auto& row = rows->front();
    if (row.size() < 2) return std::unexpected(errors::New("qel response invalid"));
    // The whole key of the link, never a part of the link's text.
    const std::string expected = lowered(linkChangeKey(row[1].toString()));
    if (!isHexKey(expected) || !lib::helpers::EqualConstantTime(lowered(entry->second), expected)) {
        return std::unexpected(errors::New("changeKey invalid", errors::ErrNo{400}));
    }
    return row[0];
}

}  // namespace internal
}  // namespace tavro::event::registrations::reghandler
