#include "calbrix/command/command.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <google/protobuf/util/json_util.h>

#include "calbrix/proto/proto.h"
#include "eventmodel/record/reader.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/jsontext.h"

namespace calbrix::command {

namespace errors = ::lib::log::errors;
using ::eventmodel::record::Reader;

namespace {

Error commandUnknown() { return errors::New("command unknown", errors::ErrNo{400}); }

// A signed decimal in the 64-bit range, as strconv reads one: an optional sign, then digits only.
bool parseInt64(std::string_view s, std::int64_t& v) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.empty() || s.front() < '0' || s.front() > '9') return false;
    }
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size();
}

Error readerError(Reader& in) { return errors::New(in.Error()); }

// Fails unless only blanks follow the value just read.
bool atEnd(Reader& in) { return in.AtEnd() || in.SyntaxError("the end of the input"); }

Error readKeys(std::string_view json, pb::CmdGetSettings& out) {
    Reader in(json);
    if (in.ConsumeNull()) return atEnd(in) ? Error{} : readerError(in);
    if (in.Peek() != '[') {
        in.KindError("array");
        return readerError(in);
    }
    if (!in.BeginArray()) return readerError(in);
    bool first = true;
    std::string scratch;
    for (;;) {
        const auto next = in.NextElement(first);
        if (next == Reader::Next::kEnd) break;
        if (next == Reader::Next::kError) return readerError(in);
        std::string_view key;
        if (in.Peek() != '"') {
            in.KindError("string");
            return readerError(in);
        }
        if (!in.ReadString(key, scratch)) return readerError(in);
        out.add_keys(std::string(key));
    }
    return atEnd(in) ? Error{} : readerError(in);
}

// A JSON number as the device's int32: truncated toward zero, clamped to the range.
std::int32_t toInt32(double v) {
    const double t = std::trunc(v);
    if (t >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(t);
}

Error readSettings(std::string_view json, pb::CmdSetSettings& out) {
    Reader in(json);
    if (in.ConsumeNull()) return atEnd(in) ? Error{} : readerError(in);
    if (in.Peek() != '{') {
        in.KindError("object");
        return readerError(in);
    }
    if (!in.BeginObject()) return readerError(in);
    bool first = true;
    std::string_view key;
    std::string scratch;
    std::string name;
    for (;;) {
        const auto next = in.NextKey(first, key, scratch);
        if (next == Reader::Next::kEnd) break;
        if (next == Reader::Next::kError) return readerError(in);
        name.assign(key);
        // A name given twice keeps one setting, with the later value.
        pb::Setting* s = nullptr;
        for (auto& have : *out.mutable_settings()) {
            if (have.key() == name) s = &have;
        }
        if (s == nullptr) {
            s = out.add_settings();
            s->set_key(name);
        } else {
            s->clear_value();
        }
        switch (in.Peek()) {
            case '"': {
                std::string_view text;
                if (!in.ReadString(text, scratch)) return readerError(in);
                s->set_string_val(std::string(text));
                break;
            }
            case 't':
            case 'f': {
                bool b = false;
                if (!in.ReadBool(b)) return readerError(in);
                s->set_bool_val(b);
                break;
            }
            case 'n':
            case '[':
            case '{':
                if (!in.SkipValue()) return readerError(in);
                break;
            default: {
                double d = 0;
                if (!in.ReadFloat(d)) return readerError(in);
                s->set_int_val(toInt32(d));
            }
        }
    }
    return atEnd(in) ? Error{} : readerError(in);
}

void appendSettings(std::string& out, const google::protobuf::RepeatedPtrField<pb::Setting>& settings) {
    std::vector<const pb::Setting*> kept;
    kept.reserve(static_cast<std::size_t>(settings.size()));
    for (const auto& s : settings) {
        if (s.value_case() == pb::Setting::kIntVal || s.value_case() == pb::Setting::kStringVal ||
            s.value_case() == pb::Setting::kBoolVal) {
            kept.push_back(&s);
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const pb::Setting* a, const pb::Setting* b) { return a->key() < b->key(); });
    out += '{';
    bool first = true;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const pb::Setting& s = *kept[i];
        if (i + 1 < kept.size() && kept[i + 1]->key() == s.key()) continue;  // the later one wins
        if (!first) out += ',';
        first = false;
        lib::helpers::AddJSONStringToBuilder(out, s.key());
        out += ':';
        switch (s.value_case()) {
            case pb::Setting::kIntVal: {
                char buf[16];
                const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s.int_val());
                out.append(buf, end);
                break;
            }
            case pb::Setting::kStringVal:
                lib::helpers::AddJSONStringToBuilder(out, s.string_val());
                break;
            default:
                out += s.bool_val() ? "true" : "false";
        }
    }
    out += '}';
}

// ---- the request envelope in the JSON mapping ----
//
// protobuf's printer converts every message through its type descriptions and costs several
// microseconds for these few bytes. The envelopes the commands make are written here instead, member by
// member as the printer writes them; any text that the printer would escape, and any member not made by
// Request, goes to the printer itself.

// Appends a quoted text that needs no escape in the mapping (printable ASCII but " \ < >); false
// otherwise, with out left partly written.
bool appendPlain(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>') return false;
    }
    out += text;
    out += '"';
    return true;
}

void appendNumber(std::string& out, std::int64_t v) {
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

bool appendCommand(std::string& out, const pb::CommandRequest& in) {
    switch (in.cmd_case()) {
        case pb::CommandRequest::kNewFile:
            out += R"("newFile":{})";
            return true;
        case pb::CommandRequest::kGetScreen:
            out += R"("getScreen":{})";
            return true;
        case pb::CommandRequest::kPressKey: {
            out += R"("pressKey":{)";
            if (const int key = in.press_key().key(); key != 0) {
                out += R"("key":)";
                // A key the schema names is written by its name, any other by its number.
                if (pb::Key_IsValid(key)) {
                    if (!appendPlain(out, pb::Key_Name(static_cast<pb::Key>(key)))) return false;
                } else {
                    appendNumber(out, key);
                }
            }
            out += '}';
            return true;
        }
        case pb::CommandRequest::kGetSettings: {
            out += R"("getSettings":{)";
            const auto& keys = in.get_settings().keys();
            if (!keys.empty()) {
                out += R"("keys":[)";
                for (int i = 0; i < keys.size(); ++i) {
                    if (i > 0) out += ',';
                    if (!appendPlain(out, keys[i])) return false;
                }
                out += ']';
            }
            out += '}';
            return true;
        }
        case pb::CommandRequest::kSetSettings: {
            out += R"("setSettings":{)";
            const auto& settings = in.set_settings().settings();
            if (!settings.empty()) {
                out += R"("settings":[)";
                for (int i = 0; i < settings.size(); ++i) {
                    const pb::Setting& st = settings[i];
                    out += i > 0 ? ",{" : "{";
                    const bool hasKey = !st.key().empty();
                    if (hasKey) {
                        out += R"("key":)";
                        if (!appendPlain(out, st.key())) return false;
                    }
                    if (st.value_case() != pb::Setting::VALUE_NOT_SET && hasKey) out += ',';
                    switch (st.value_case()) {
                        case pb::Setting::kIntVal:
                            out += R"("intVal":)";
                            appendNumber(out, st.int_val());
                            break;
                        case pb::Setting::kStringVal:
                            out += R"("stringVal":)";
                            if (!appendPlain(out, st.string_val())) return false;
                            break;
                        case pb::Setting::kBoolVal:
                            out += st.bool_val() ? R"("boolVal":true)" : R"("boolVal":false)";
                            break;
                        case pb::Setting::VALUE_NOT_SET:
                            break;
                        default:
                            return false;  // durations are never sent
                    }
                    out += '}';
                }
                out += ']';
            }
            out += '}';
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

Error Request(std::string_view name, std::string_view value, pb::CommandRequest& out) {
    if (name == kNewFile) {
        out.mutable_new_file();
        return {};
    }
    if (name == kPressKey) {
        std::int64_t v = 0;
        if (!parseInt64(value, v)) return errors::New("invalid key", errors::ErrNo{400});
        // Only the low 32 bits travel: any number reaches the device, named key or not.
        out.mutable_press_key()->set_key(
            static_cast<pb::Key>(static_cast<std::int32_t>(static_cast<std::uint32_t>(v))));
        return {};
    }
    if (name == kGetScreen) {
        out.mutable_get_screen();
        return {};
    }
    if (name == kGetSettings) {
        pb::CmdGetSettings get;
        if (auto err = readKeys(value, get)) return err;
        *out.mutable_get_settings() = std::move(get);
        return {};
    }
    if (name == kSetSettings) {
        pb::CmdSetSettings set;
        if (auto err = readSettings(value, set)) return err;
        *out.mutable_set_settings() = std::move(set);
        return {};
    }
    return commandUnknown();
}

Result<Answer> ToAnswer(const pb::CommandResponse& in) {
    switch (in.response_case()) {
        case pb::CommandResponse::kGetSettingsResponse: {
            Answer a{.Success = true};
            appendSettings(a.Data, in.get_settings_response().settings());
            return a;
        }
        case pb::CommandResponse::kGetScreenResponse:
            return Answer{.Data = lib::helpers::EncodeBase64(in.get_screen_response().image()), .Success = true};
        case pb::CommandResponse::kPressKeyResponse:
        case pb::CommandResponse::kNewFileResponse:
        case pb::CommandResponse::kSetSettingsResponse:
            return Answer{.Success = true};
        default:
            return std::unexpected(commandUnknown());
    }
}

std::uint32_t RandomRequestID() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return static_cast<std::uint32_t>(gen());
}

std::string RequestJSON(const pb::CommandRequest& in) {
    std::string out = "{";
    if (in.id() != 0) {
        out += R"("id":)";
        appendNumber(out, in.id());
        out += ',';
    }
    if (appendCommand(out, in)) {
        out += '}';
        return out;
    }
    out.clear();
    // Printing a message without Any fields cannot fail.
    (void)google::protobuf::util::MessageToJsonString(in, &out, google::protobuf::util::JsonPrintOptions{});
    return out;
}

Result<std::string> ProxyRequest(std::string_view name, std::string_view value, const RequestIDs& ids) {
    pb::CommandRequest req;
    if (auto err = Request(name, value, req)) return std::unexpected(err);
    req.set_id(ids());
    return RequestJSON(req);
}

Error ReadResponseJSON(std::string_view json, pb::CommandResponse& out) {
    const auto st = google::protobuf::util::JsonStringToMessage(google::protobuf::StringPiece(json.data(), json.size()),
                                                                &out, google::protobuf::util::JsonParseOptions{});
    if (st.ok()) return {};
    return errors::New(std::string(st.message()));
}

Result<Answer> ProxyAnswer(std::string_view reply) {
    pb::CommandResponse resp;
    if (auto err = ReadResponseJSON(reply, resp)) return Answer{.Success = false, .Error = err.Text()};
    return ToAnswer(resp);
}

}  // namespace calbrix::command
