// The answer bodies the web server's client reads from an event server: a fake event server on
// 127.0.0.1 answers every job with the input (the first byte the result code: 1 JSON, 2 text, others
// as they come), and the client's readers of lists, records, counts, rows and the server's clock take
// it. Every answer is read or refused with an error, never a crash, and the connection stays usable.
#include <mutex>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace {

namespace qelclient = lib::qelbase::qelclient;

struct Harness {
    qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<qelclient::QELClient> client = qelclient::NewQELClient();
    std::mutex mu;
    qelclient::clienttest::Reply reply;

    Harness() {
        server.Respond([this](const qelclient::clienttest::Recorded& r) -> std::optional<qelclient::clienttest::Reply> {
            if (r.Text() == "file/modjobids") return std::nullopt;  // the change counters stay the fake's
            std::lock_guard lock(mu);
            return reply;
        });
        fuzz::Check(!client->Connect("127.0.0.1", server.Port(), 0), "cannot connect to the fake event server");
    }
    void set(std::int64_t code, std::string body) {
        std::lock_guard lock(mu);
        reply = {.Code = code, .Body = std::move(body)};
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    // The harness starts threads, so it is made on first use: a fuzzing engine may fork after this.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1 << 20)) return 0;
    Harness& h = harness();
    const std::int64_t code = static_cast<std::int8_t>(data[0]);
    h.set(code, std::string(fuzz::Text(data + 1, size - 1)));
    auto& c = *h.client;
    (void)c.Data().Get({"Bib", "Lastname", "Date"}, "", {}, {}, 0, 0, "", {});
    (void)c.Data().Eval({"[Bib]"});
    (void)c.Data().Counter("", {});
    (void)c.Data().Transformation("Contest", {"Sex"}, "", "[Bib]", 1, false, "");
    (void)c.Times().Get("bib", 1, 0);
    (void)c.RawData().Get("bib", 1, "", {"Lastname"}, 0, 10, "", {});
    (void)c.RawData().DistinctValues();
    (void)c.Participants().GetFields("bib", 1, {"Lastname", "Contest"});
    (void)c.Participants().ForbiddenBibs();
    (void)c.Participants().EntryFeesByBibs({1, 2});
    (void)c.File().ServerTime();
    (void)c.File().UserID();
    // The connection still carries jobs.
    h.set(1, "[[1]]");
    auto rows = c.Data().Get({"Bib"}, "", {}, {}, 0, 0, "", {});
    fuzz::Check(rows.has_value() && rows->size() == 1, "the connection broke after an answer");
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    auto seed = [](std::int8_t code, std::string body) { return std::string(1, static_cast<char>(code)) + body; };
    return {seed(1, R"([[1,"Muster","#D2024-05-17"],[2,"Ünal",null],null])"),
            seed(1, R"([{"ID":1,"PID":7,"TimingPoint":"Finish","Time":"3600.5"}])"),
            seed(1, R"({"Lastname":"Muster","Contest":2})"),
            seed(1, "[1,2,3]"),
            seed(1, "null"),
            seed(2, "17"),
            seed(2, "2024-05-17T10:00:00+02:00"),
            seed(-4, R"({"error":"command unknown"})"),
            seed(1, R"({"1":[{"ID":1,"Name":"Fee","Fee":"12.5"}]})"),
            seed(1, "[[1e309, -0, 9223372036854775808]]")};
}
