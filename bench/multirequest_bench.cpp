// The multi-request of 40 keys, ten of them name lists of 10,000 names each, answered by one job of
// the fake event server (BM_MultiRequest40Keys: keys sorted out, the job, the lists renamed and put in
// their kinds' order, the members sorted and written) beside the bare job with the same body, its
// answer decoded with nlohmann and each list ordered by SortItems with the same order texts
// (BM_BareMultiRequestSort), in the same run. Both must come out with the same lists; the first must
// send exactly one job per request.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/qelbase/job/job.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/gen/gen.h"
#include "tavro/pkg/webserver/event/event.h"

namespace {

namespace sessions = tavro::sessions;
using Names = std::vector<std::string>;

struct Kind {
    const char* key;
    const char* member;  // of the event server's answer
    const char* answer;  // of ours
    const char* order;   // the order setting
};
constexpr Kind kKinds[] = {
    {"listnames", "list_", "Listnames", "OUT_ListOrder"},
    {"kiosknames", "checkin_", "KioskNames", "KiosksOrder"},
    {"labelnames", "label_", "Labelnames", "LabelsOrder"},
    {"certificates", "certificate_", "Certificates", "CertificatesOrder"},
    {"presenternames", "presenter_", "PresenterNames", "PresentersOrder"},
    {"statisticnames", "statistic_", "StatisticNames", "StatisticsOrder"},
    {"registrationnames", "registration_", "RegistrationNames", "RegistrationsOrder"},
    {"certificatesetnames", "certificateset_", "Certificatesetnames", "OUT_CSOrder"},
    {"emailtemplatesnames", "emailtemplate_", "EmailTemplatesNames", "EmailTemplatesOrder"},
    {"registrationcomponentnames", "registrationcomponent_", "RegistrationComponentNames",
     "RegistrationComponentsOrder"},
};
constexpr int kNames = 10000;

struct World {
    World() {
        // Names in 20 groups, in the event's collation order; every 50th is in the user's order, backwards.
        nlohmann::json answer = nlohmann::json::object();
        for (const Kind& k : kKinds) {
            Names names;
            std::string order;
            for (int i = 0; i < kNames; ++i) {
                names.push_back("Group " + std::to_string(i % 20) + "|" + k.member + std::to_string(i));
                if (i % 50 == 0) order = names.back() + "\n" + order;
            }
            ev.SetSetting(k.order, eventmodel::variant::RString(order));
            orders.push_back(order);
            answer[k.member] = names;
            keys.emplace_back(k.key);
        }
        // 30 more keys of records and settings.
        const char* kinds[] = {"ranks",     "splits",     "fields",       "results",
                               "webhooks",  "contests",   "entryfees",    "agegroups",
                               "bibranges", "teamscores", "timingpoints", "userdefinedfields"};
        for (const char* k : kinds) {
            keys.emplace_back(k);
            answer[k] =
                nlohmann::json::array({{{"ID", 1}, {"Name", std::string(k) + " 1"}}, {{"ID", 2}, {"Name", "x"}}});
        }
        for (int i = 0; keys.size() < 40; ++i) {
            keys.push_back("settings:Setting" + std::to_string(i));
            forwardExtra.push_back(keys.back());
        }
        answer["Settings"] = {{"Setting0", "a"}, {"Setting1", 2}};
        ev.AnswerData("file/multirequest", "", {.Code = 1, .Body = answer.dump()});
        forward = nlohmann::json::array();
        for (const Kind& k : kKinds) forward.push_back(std::string("SNP:") + k.member);
        for (const char* k : kinds) forward.push_back(k);
        for (const auto& s : forwardExtra) forward.push_back(s);

        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) std::abort();
        api.sessions = sess.get();
    }
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    tavro::webserver::event::API api;
    Names keys, orders, forwardExtra;
    nlohmann::json forward;
};

World& world() {
    static auto* w = new World();
    return *w;
}

// Ours: the lists of the answer text, by our member names.
std::vector<Names> listsOf(const std::string& text) {
    const auto doc = nlohmann::json::parse(text);
    std::vector<Names> out;
    for (const Kind& k : kKinds) out.push_back(doc.at(k.answer).get<Names>());
    return out;
}

std::string multiRequest(World& w) {
    std::string text;
    const auto local = w.sess->GetLocalSession();
    auto err = local->WithEventConn("ev1", "TAVRO", [&](tavro::event::EventConn& conn) -> lib::log::errors::Error {
        auto answer = w.api.multiRequest(w.keys, conn, *local);
        if (!answer) return answer.error();
        text = answer->MarshalJSON();
        return {};
    });
    if (err) std::abort();
    return text;
}

std::vector<Names> bare(World& w) {
    auto a = w.ev.Client()->Exec("file/multirequest", w.forward.dump());
    if (a.Err || !a.Body) std::abort();
    auto text = lib::qelbase::job::ReadAll(*a.Body);
    if (!text) std::abort();
    const auto doc = nlohmann::json::parse(*text);
    std::vector<Names> out;
    for (std::size_t i = 0; i < std::size(kKinds); ++i) {
        Names names = doc.at(kKinds[i].member).get<Names>();
        tavro::event::gen::SortItems(names, w.orders[i]);
        out.push_back(std::move(names));
    }
    return out;
}

void BM_MultiRequest40Keys(benchmark::State& state) {
    World& w = world();
    if (listsOf(multiRequest(w)) != bare(w)) state.SkipWithError("the two sides differ");
    const int before = w.ev.Count("file/multirequest");
    for (auto _ : state) benchmark::DoNotOptimize(multiRequest(w));
    if (w.ev.Count("file/multirequest") - before != static_cast<int>(state.iterations())) {
        state.SkipWithError("not one job per request");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareMultiRequestSort(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(bare(w));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MultiRequest40Keys)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareMultiRequestSort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
