#include "tavro/pkg/event/eventtest/eventtest.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::event::eventtest {

namespace variant = eventmodel::variant;
using lib::qelbase::qelclient::clienttest::Recorded;

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Request parse(const Recorded& r) {
    Request q;
    const std::string text = r.Text();
    const auto mark = text.find('?');
    q.Path = text.substr(0, mark);
    q.Body = r.Body;
    if (mark == std::string::npos) return q;
    std::string_view rest = std::string_view(text).substr(mark + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        q.Query[unescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return q;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

Reply ok(std::string body) { return {.Code = 1, .Body = std::move(body)}; }

}  // namespace

Event::Event() : client_(lib::qelbase::qelclient::NewQELClient()) {
    server_.SetModJobIDs(counter_, counter_);
    server_.Respond([this](const Recorded& r) { return respond(r); });
    if (auto err = client_->Connect("127.0.0.1", server_.Port(), 0)) {
        throw std::runtime_error("eventtest: cannot connect: " + err.Text());
    }
}

Event::~Event() { client_->Close(); }

void Event::SetSetting(std::string_view name, const variant::Variant& value) {
    std::lock_guard l(mu_);
    for (auto& [n, v] : settings_) {
        if (sameName(n, name)) {
            v = value;
            return;
        }
    }
    settings_.emplace_back(std::string(name), value);
}

std::optional<variant::Variant> Event::Setting(std::string_view name) const {
    std::lock_guard l(mu_);
    for (const auto& [n, v] : settings_) {
        if (sameName(n, name)) return v;
    }
    return std::nullopt;
}

std::vector<std::string> Event::SettingNames() const {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& s : settings_) out.push_back(s.first);
    return out;
}

void Event::SetContests(std::vector<eventmodel::Contest> contests) {
    std::lock_guard l(mu_);
    contests_ = std::move(contests);
}

void Event::AnswerData(std::string_view path, std::string match, Reply reply) {
    std::lock_guard l(mu_);
    scripts_.push_back({lower(path), std::move(match), std::move(reply)});
}

std::vector<Request> Event::Log() const {
    std::lock_guard l(mu_);
    return log_;
}

int Event::Count(std::string_view path) const {
    std::lock_guard l(mu_);
    return static_cast<int>(std::ranges::count_if(log_, [&](const Request& r) { return sameName(r.Path, path); }));
}

void Event::Changed() {
    bump();
    const std::int64_t want = [&] {
        std::lock_guard l(mu_);
        return counter_;
    }();
    if (!lib::testsupport::WaitUntil([&] { return client_->ModJobIDSettings() >= want; }, "the new counter")) {
        throw std::runtime_error("eventtest: the client did not see the new counter");
    }
}

void Event::bump() {
    std::int64_t c = 0;
    {
        std::lock_guard l(mu_);
        c = ++counter_;
    }
    server_.SetModJobIDs(c, c);
}

std::optional<Reply> Event::settings(const Request& q) {
    const std::string path = lower(q.Path);
    if (path == "settings/getsettings") {
        std::vector<std::string> names;
        // As the event server: "name" wins over "names"; empty names are skipped, unset ones answer "".
        if (auto it = q.Query.find("name"); it != q.Query.end())
            names.push_back(it->second);
        else if (auto it = q.Query.find("names"); it != q.Query.end()) {
            std::string_view rest = it->second;
            while (true) {
                const auto comma = rest.find(',');
                names.emplace_back(rest.substr(0, comma));
                if (comma == std::string_view::npos) break;
                rest = rest.substr(comma + 1);
            }
        }
        std::string body = "{";
        for (const auto& name : names) {
            if (name.empty()) continue;
            if (body.size() > 1) body += ',';
            eventmodel::record::AppendJSONString(body, name);
            body += ':';
            if (const auto v = Setting(name))
                variant::AppendJSON(body, *v);
            else
                body += "\"\"";
        }
        return ok(body + "}");
    }
    if (path == "settings/getsetting") {
        // As the event server: the value as text, "" when unset.
        const auto v = Setting(q.Query.contains("name") ? q.Query.at("name") : "");
        return Reply{.Code = 2, .Body = v ? v->toString() : ""};
    }
    if (path == "settings/savesettings") {
        const auto list = nlohmann::json::parse(q.Body, nullptr, false);
        if (!list.is_array()) return Reply{.Code = -400, .Body = R"({"error":"invalid body"})"};
        for (const auto& item : list) {
            SetSetting(item.value("Name", ""),
                       variant::ToVariant2(item.contains("Value") ? item["Value"] : nlohmann::json(), false));
        }
        bump();
        return Reply{.Code = 0, .Body = ""};
    }
    if (path == "settings/deletesetting") {
        {
            std::lock_guard l(mu_);
            const std::string name = q.Query.contains("name") ? q.Query.at("name") : "";
            std::erase_if(settings_, [&](const auto& s) { return sameName(s.first, name); });
        }
        bump();
        return Reply{.Code = 0, .Body = ""};
    }
    if (path == "settings/settingnamesbyprefix") {
        const std::string prefix = q.Query.contains("prefix") ? q.Query.at("prefix") : "";
        std::vector<std::string> names;
        for (const auto& n : SettingNames()) {
            if (n.size() > prefix.size() && sameName(std::string_view(n).substr(0, prefix.size()), prefix)) {
                names.push_back(n.substr(prefix.size()));
            }
        }
        std::ranges::sort(names, [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
        return ok(nlohmann::json(names).dump());
    }
    return std::nullopt;
}

std::optional<Reply> Event::respond(const Recorded& r) {
    if (r.Category != lib::qelbase::job::kAPIJobs || r.SubCategory != 1) return std::nullopt;
    Request q = parse(r);
    const std::string path = lower(q.Path);
    if (path == "file/modjobids") return std::nullopt;
    {
        std::lock_guard l(mu_);
        log_.push_back(q);
        std::string all = q.Body;
        for (const auto& [k, v] : q.Query) all += "\n" + k + "=" + v;
        for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
            if (it->path == path && all.find(it->match) != std::string::npos) return it->reply;
        }
    }
    if (auto s = settings(q)) return s;
    if (path == "contests/get") {
        std::lock_guard l(mu_);
        if (auto it = q.Query.find("id"); it != q.Query.end()) {
            for (const auto& c : contests_) {
                if (std::to_string(c.ID) == it->second) return ok(eventmodel::record::ToJSON(c));
            }
            return Reply{.Code = -404, .Body = R"({"error":"contest not found"})"};
        }
        std::string body = "[";
        for (const auto& c : contests_) body += (body.size() > 1 ? "," : "") + eventmodel::record::ToJSON(c);
        return ok(body + "]");
    }
    return std::nullopt;
}

std::shared_ptr<const tavro::translator::Translation> NewTranslation(std::string_view lang,
                                                                     const std::map<std::string, std::string>& items) {
    lib::testsupport::TempDir dir("translation");
    std::string file;
    for (const auto& [k, v] : items) file += "2024-05-01 10:00:00\ttest\t" + k + "\t" + v + "\r\n";
    if (!dir.Write(std::string(lang) + ".translation", file))
        throw std::runtime_error("eventtest: cannot write translation");
    tavro::translator::Options o;
    o.translationsDir = dir.Path().string();
    o.dataPath = dir.Path().string();
    tavro::translator::Translator tr(std::move(o));
    return tr.GetOrLoadTranslation(lang, false);
}

}  // namespace tavro::event::eventtest
