// Translated copies of the static web files: the markers "[hl]", "[build]" and "[lang…]" filled for a
// language, written to "temp/<code>/" of the data folder (beside its web folder, never in it) and
// renewed when the file or the language's translation files change.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>

#include "lib/helpers/html.h"
#include "lib/helpers/resources/resources.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/zvweb/router/router.h"
#include "tavro/pkg/translator/internal/mtime.h"
#include "tavro/pkg/translator/translator.h"
#include "zvshared/htmlsanitize/htmlsanitize.h"

namespace tavro::translator {

namespace {

namespace errors = lib::log::errors;
namespace resources = lib::helpers::resources;
using std::string_view;
using std::chrono::system_clock;

// A copy younger than this is served without looking at the translation files.
constexpr auto kFreshWindow = std::chrono::seconds(10);

// For a string literal of a script, in either quotes: nothing in the text can end the string, the
// line or the script element.
void scriptEscape(string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
                out += "\\n";
                break;
            case '\n':
                out += "\\n";
                break;
            case '<':
                out += "\\u003c";
                break;
            case '\xE2':  // U+2028 and U+2029 end a line in older script engines
                if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
                    out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                    break;
                }
                out.push_back(c);
                break;
            default:
                out.push_back(c);
        }
    }
}

void plainEscape(string_view s, std::string& out) {
    for (const char c : s) {
        switch (c) {
            case '\n':
                out += "<br>";
                break;
            case '`':
                out += "\\u0060";
                break;
            default:
                lib::helpers::AppendHTMLEscaped(out, string_view(&c, 1));
        }
    }
}

std::string& keyScratch() {
    thread_local std::string key;
    return key;
}

std::string replaceAll(std::string text, string_view from, string_view to) {
    if (text.find(from) == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
        out.append(text, at, hit - at);
        out += to;
    }
    out.append(text, at);
    return out;
}

}  // namespace

std::string Translation::ReplaceLangItems(std::string_view text) const {
    constexpr string_view kMarker = "[lang";
    std::size_t at = text.find(kMarker);
    if (at == string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    out.append(text.substr(0, at));
    std::string& key = keyScratch();
    while (at != string_view::npos) {
        const std::size_t start = at + kMarker.size();
        const std::size_t nextMarker = text.find(kMarker, start);
        const string_view piece =
            text.substr(start, nextMarker == string_view::npos ? string_view::npos : nextMarker - start);
        at = nextMarker;
        const std::size_t close = piece.find(']');
        if (close == string_view::npos || close == 0) {
            out += kMarker;
            out += piece;
            continue;
        }
        const char form = piece[0];
        const bool separated = form == '2' || form == '3' || form == 'q';
        // "[lang3]" has a form but neither separator nor key: an empty key, whose text is empty.
        const string_view name =
            separated ? (close >= 2 ? piece.substr(2, close - 2) : string_view()) : piece.substr(1, close - 1);
        string_view value;
        if (!name.empty()) {
            key.clear();
            lib::helpers::ToUpperInto(name, key);
            value = Lookup(key);
        }
        switch (form) {
            case '2':
                if (!value.empty()) {
                    if (auto clean = zvshared::htmlsanitize::SanitizeUGCCached(value, "")) out += *clean;
                }
                break;
            case '3':
                scriptEscape(value, out);
                break;
            case 'q': {
                std::string html;
                lib::helpers::AppendHTMLEscaped(html, value);
                scriptEscape(html, out);
                break;
            }
            default:
                plainEscape(value, out);
        }
        out += piece.substr(close + 1);
    }
    return out;
}

std::string Translator::StaticFileLang(std::string_view lang) const {
    std::string code = cleanLang(lang, true);
    // An empty code would put the copy beside the language folders, where "/de/x.htm" of one language
    // and "/x.htm" of "de" would share a name.
    if (code.empty()) code = GetDefaultLang();
    return code;
}

std::string Translator::GetStaticFileTranslation(std::string_view path, std::string_view lang, int source) {
    // Without a data folder there is nowhere to keep copies.
    if (resources::DynamicDir().empty()) return {};
    struct stat src {};
    if (::fstat(source, &src) != 0 || !S_ISREG(src.st_mode)) return {};
    const std::string clean = lib::zvweb::router::CleanPath(path);
    const std::string code = StaticFileLang(lang);
    const std::string result = "temp/" + code + clean;

    struct stat copy {};
    const std::string copyPath = resources::DynamicDir() + "/" + result;
    if (::stat(copyPath.c_str(), &copy) == 0 && internal::ModTime(src) < internal::ModTime(copy)) {
        const auto copied = internal::ModTime(copy);
        if (now() - copied < kFreshWindow) {
            (void)use(code);  // a copy served keeps its language among those used lately
            return result;
        }
        if (GetOrLoadTranslation(code, true)->LastModified() <= copied) return result;
    }
    if (auto made = translateStaticFile(clean, code, source); !made) {
        lib::log::Error().String("file", clean).String("lang", code).Err(made.error(), "could not translate file");
        return {};
    }
    return result;
}

Result<void> Translator::translateStaticFile(std::string_view path, std::string_view code, int source) {
    const std::string clean = lib::zvweb::router::CleanPath(path);
    // Read from the descriptor the caller checked, from its start: the bytes are those of the web file.
    std::string text;
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(source, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errors::Wrap(errors::FromErrno(errno, "read"), errors::Msgf("reading %s", clean)));
        }
        if (n == 0) break;
        text.append(buf, std::size_t(n));
        at += n;
    }
    text = replaceAll(std::move(text), "[hl]", code);
    text = replaceAll(std::move(text), "[build]", options_.build);
    text = GetOrLoadTranslation(code, true)->ReplaceLangItems(text);
    // Written beside the copy and renamed over it: a request never serves half a file, also when two
    // renew it at once.
    const std::string copy = "temp/" + std::string(code) + clean;
    if (auto written = resources::Write(copy, text, 0600); !written) {
        return std::unexpected(errors::Wrap(written.error(), errors::Msgf("writing %s", copy)));
    }
    return {};
}

}  // namespace tavro::translator
