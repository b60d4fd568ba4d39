// The console format: one line with level tag, time and message, then one indented line per field.
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "eventmodel/record/record.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/internal/jsonvalue.h"
#include "lib/log/internal/writer.h"

namespace lib::log::internal {

namespace {

constexpr std::string_view kRed = "31";
constexpr std::string_view kBoldRed = "1;31";
constexpr std::string_view kGreen = "32";
constexpr std::string_view kYellow = "33";
constexpr std::string_view kMagenta = "35";
constexpr std::string_view kCyan = "36";
constexpr std::string_view kWhite = "37";
constexpr std::string_view kDarkGrey = "90";
constexpr std::size_t kKeyWidth = 27;

void Colour(std::string& out, std::string_view text, std::string_view code, bool on) {
    if (!on) {
        out += text;
        return;
    }
    out += "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
}

bool NeedsQuote(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == ' ' || c == '"' || c == '\\' || c >= 0x7F) return true;
    }
    return false;
}

std::string LevelTag(const JValue* v, bool colour) {
    std::string out;
    if (v && v->kind != JValue::Kind::String) {
        std::string t = v->kind == JValue::Kind::Null ? "<NIL>" : v->text;
        if (v->kind == JValue::Kind::Array || v->kind == JValue::Kind::Object) {
            t.clear();
            AppendCompact(t, *v);
        }
        for (auto& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
        return t.substr(0, 3);
    }
    struct Tag {
        std::string_view level, tag, colour;
    };
    static constexpr Tag kTags[] = {{"trace", "TRC", kMagenta}, {"debug", "DBG", kYellow},  {"info", "INF", kGreen},
                                    {"warn", "WRN", kRed},      {"error", "ERR", kBoldRed}, {"fatal", "FTL", kBoldRed},
                                    {"panic", "PNC", kBoldRed}};
    if (v) {
        for (const auto& t : kTags) {
            if (v->text == t.level) {
                Colour(out, t.tag, t.colour, colour);
                return out;
            }
        }
    }
    Colour(out, "???", kWhite, colour);
    return out;
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    value = 0;
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// The timestamp form 2006-01-02T15:04:05.000000Z07:00 (Z or a numeric offset); returns the clock time
// "2006-01-02 15:04:05.000000" when s has it.
bool ParseStamp(std::string_view s, std::string& out) {
    int y, mo, d, h, mi, sec, frac, oh, om;
    if (s.size() < 27) return false;
    if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d) ||
        s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
        !Digits(s, 17, 2, sec) || s[19] != '.' || !Digits(s, 20, 6, frac))
        return false;
    const std::string_view zone = s.substr(26);
    if (zone != "Z") {
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) || zone[3] != ':' ||
            !Digits(zone, 4, 2, om) || oh > 24 || om > 59)
            return false;
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 59) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return false;
    out.assign(s.substr(0, 10));
    out += ' ';
    out += s.substr(11, 15);
    return true;
}

void WriteField(std::string& out, const std::string& key, const JValue& v, bool colour) {
    if (key == "level") return;
    out += "\n    ";
    std::string padded = key;
    padded.append(key.size() < kKeyWidth ? kKeyWidth - key.size() : 1, ' ');
    const bool errorLike = key == "error" || key == "stack";
    Colour(out, padded, errorLike ? kMagenta : kCyan, colour);
    if (key == "error") {
        if (v.kind != JValue::Kind::String) return;
        if (!NeedsQuote(v.text)) {
            out += v.text;
            return;
        }
        std::string q = gofmt::Quote(v.text);
        const auto b = q.find_first_not_of('"');
        if (b == std::string::npos) return;
        const auto e = q.find_last_not_of('"');
        out.append(q, b, e - b + 1);
        return;
    }
    switch (v.kind) {
        case JValue::Kind::String: {
            std::string text = v.text;
            if (NeedsQuote(text)) {
                std::string q = gofmt::Quote(text);
                if (!ParseString(q, text)) text = std::move(q);
            }
            if (text.starts_with("Stack:\n")) {
                Colour(out, std::string_view(text).substr(6), kDarkGrey, colour);
            } else {
                out += text;
            }
            return;
        }
        case JValue::Kind::Number:
            out += v.text;
            return;
        default:
            AppendCompact(out, v);
            return;
    }
}

class ConsoleSink final : public ByteSink {
public:
    ConsoleSink(std::shared_ptr<ByteSink> out, bool colour) : out_(std::move(out)), colour_(colour) {}

    errors::Result<void> Write(std::string_view data) override {
        auto parsed = ParseObject(data);
        if (!parsed) return std::unexpected(errors::Errorf("cannot decode event: %s", parsed.error().Text()));
        const auto& rec = *parsed;
        auto find = [&](std::string_view k) -> const JValue* {
            const auto it = rec.find(std::string(k));
            return it == rec.end() ? nullptr : &it->second;
        };
        std::string out;
        out.reserve(100 + data.size());

        // Parts: level, time, message, caller.
        const std::string tag = LevelTag(find("log_level"), colour_);
        if (!tag.empty()) {
            out += tag;
            out += ' ';
        }
        {
            std::string ts;
            const JValue* t = find("log_timestamp");
            if (!t) {
                ts = "<nil>";
            } else if (t->kind == JValue::Kind::String) {
                if (!ParseStamp(t->text, ts)) ts = t->text;
            } else if (t->kind == JValue::Kind::Number) {
                ts = t->text;
            } else {
                AppendCompact(ts, *t);
            }
            if (!ts.empty()) {
                Colour(out, ts, kDarkGrey, colour_);
                out += ' ';
            }
        }
        if (const JValue* m = find("msg")) {
            std::string text;
            if (m->kind == JValue::Kind::String || m->kind == JValue::Kind::Number || m->kind == JValue::Kind::Bool)
                text = m->text;
            else if (m->kind != JValue::Kind::Null)
                AppendCompact(text, *m);
            if (!text.empty()) {
                out += text;
                out += ' ';
            }
        }
        if (const JValue* c = find("caller")) {
            std::string text;
            if (c->kind == JValue::Kind::String || c->kind == JValue::Kind::Number)
                text = c->text;
            else
                AppendCompact(text, *c);
            out += "\n    ";
            Colour(out, text, kDarkGrey, colour_);
        }

        // Fields: sorted, "error" first.
        std::vector<const std::pair<const std::string, JValue>*> fields;
        for (const auto& kv : rec) {
            if (kv.first == "msg" || kv.first == "caller" || kv.first == "log_level" || kv.first == "log_timestamp")
                continue;
            fields.push_back(&kv);
        }
        if (!fields.empty()) out += ' ';
        std::stable_partition(fields.begin(), fields.end(), [](const auto* kv) { return kv->first == "error"; });
        for (std::size_t i = 0; i < fields.size(); ++i) {
            WriteField(out, fields[i]->first, fields[i]->second, colour_);
            if (i + 1 < fields.size()) out += ' ';
        }
        out += '\n';
        return out_->Write(out);
    }

private:
    std::shared_ptr<ByteSink> out_;
    bool colour_;
};

// RFC 3339 with or without a fraction; returns nanoseconds since 1970 UTC.
bool ParseRFC3339(std::string_view s, std::int64_t& nanos) {
    int y, mo, d, h, mi, sec;
    if (s.size() < 20) return false;
    if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' || !Digits(s, 8, 2, d) ||
        s[10] != 'T' || !Digits(s, 11, 2, h) || s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' ||
        !Digits(s, 17, 2, sec))
        return false;
    std::size_t i = 19;
    std::int64_t frac = 0;
    if (s[i] == '.' || s[i] == ',') {
        ++i;
        int n = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (n < 9) {
                frac = frac * 10 + (s[i] - '0');
                ++n;
            }
            ++i;
        }
        if (n == 0) return false;
        for (; n < 9; ++n) frac *= 10;
    }
    int offset = 0;
    const std::string_view zone = s.substr(i);
    if (zone != "Z") {
        int oh, om;
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) || zone[3] != ':' ||
            !Digits(zone, 4, 2, om) || oh > 23 || om > 59)
            return false;
        offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
        sec > 59)
        return false;
    using namespace std::chrono;
    const sys_days day{year{y} / month{unsigned(mo)} / ::std::chrono::day{unsigned(d)}};
    const std::int64_t secs = std::int64_t(day.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + sec - offset;
    nanos = secs * 1000000000 + frac;
    return true;
}

class GELFSink final : public ByteSink {
public:
    GELFSink(std::shared_ptr<ByteSink> out, std::string host) : out_(std::move(out)), host_(std::move(host)) {}

    errors::Result<void> Write(std::string_view data) override {
        auto parsed = ParseObject(data);
        if (!parsed) return std::unexpected(errors::Errorf("cannot decode event: %s", parsed.error().Text()));
        auto& rec = *parsed;
        std::map<std::string, JValue> msg;
        JValue host;
        if (auto it = rec.find("host"); it != rec.end() && it->second.kind != JValue::Kind::Null) {
            host = it->second;
        } else {
            host.kind = JValue::Kind::String;
            host.text = host_;
        }
        msg["host"] = std::move(host);
        JValue version;
        version.kind = JValue::Kind::String;
        version.text = "1.1";
        msg["version"] = std::move(version);
        msg["short_message"] = rec.contains("msg") ? rec["msg"] : JValue{};
        msg["level"] = rec.contains("level") ? rec["level"] : JValue{};
        if (auto it = rec.find("log_timestamp"); it != rec.end() && it->second.kind == JValue::Kind::String) {
            std::int64_t nanos = 0;
            if (ParseRFC3339(it->second.text, nanos)) {
                JValue ts;
                ts.kind = JValue::Kind::Number;
                eventmodel::record::AppendJSONFloat(ts.text, double(nanos) / 1e9);
                msg["timestamp"] = std::move(ts);
            }
        }
        for (auto& [k, v] : rec) {
            if (k == "msg" || k == "host" || k == "level" || k == "log_timestamp") continue;
            msg["_" + k] = std::move(v);
        }
        JValue obj;
        obj.kind = JValue::Kind::Object;
        obj.members = std::move(msg);
        std::string out;
        out.reserve(data.size() + 64);
        AppendCompact(out, obj);
        return out_->Write(out);
    }

private:
    std::shared_ptr<ByteSink> out_;
    std::string host_;
};

}  // namespace

std::shared_ptr<ByteSink> NewConsoleSink(std::shared_ptr<ByteSink> out, bool colour) {
    return std::make_shared<ConsoleSink>(std::move(out), colour);
}

std::shared_ptr<ByteSink> NewGELFSink(std::shared_ptr<ByteSink> out, std::string host) {
    return std::make_shared<GELFSink>(std::move(out), std::move(host));
}

}  // namespace lib::log::internal
