// The public roads, each beside its baseline in the same run:
//   BM_PublicRegistration  a first exchange of a form through the public route over a kept HTTP
//                          connection (parameters, local connection, form, key, engine, answer)
//   BM_EngineDirect        the same exchange over the same kind of connection, its handler calling a
//                          ready engine directly and writing the encoded answer: what the road adds
//                          is the difference
//   BM_ForwarderDrain      10,000 queued kiosk check-ins of 10 events sent by one forwarder pass
//   BM_BareCurlPost        the same 10,000 bodies posted with one reused libcurl handle
// Both sides of each pair check once, before timing, that they give the same result.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/zvbase/servicestub/servicestub.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/eventtest.h"
#include "tavro/pkg/webserver/event/publictest.h"
#include "tavro/pkg/webserver/kiosk/kiosk.h"
#include "tavro/pkg/webserver/registration/registration.h"

namespace {

namespace reg = eventmodel::registration;
namespace reghandler = tavro::event::registrations::reghandler;
namespace kiosk = tavro::webserver::kiosk;
namespace stub = lib::zvbase::servicestub;

reg::Element textField(std::int64_t id, std::string name) {
    reg::Element e{.Type = "Field", .Label = name, .Enabled = true};
    e.Field = reg::Field{.Name = std::move(name), .ControlType = "textfield", .Mandatory = 1};
    e.ID = id;
    return e;
}

tavro::event::registrations::Registration form() {
    tavro::event::registrations::Registration f;
    f.Name = "Main";
    f.Key = "K3yK3yK3yK3y";
    f.Enabled = true;
    f.Type = "single";
    f.Steps =
        std::vector<reg::Step>{{.ID = 1, .Title = "One", .Enabled = true}, {.ID = 2, .Title = "Two", .Enabled = true}};
    (*f.Steps)[0].Elements = std::vector<reg::Element>{textField(1, "Lastname"), textField(2, "Firstname")};
    (*f.Steps)[1].Elements = std::vector<reg::Element>{textField(3, "City")};
    return f;
}

// The answer without its registration ID, which every exchange draws anew.
std::string withoutRegID(std::string json) {
    const auto at = json.find("\"RegID\":\"");
    if (at != std::string::npos) json.erase(at + 9, reghandler::kRegIDLength);
    return json;
}

struct Registration {
    Registration() {
        reghandler::SetDataTokenSecret("bench secret");
        forms->forms["Main"] = form();
        pub.ev.AnswerData("registration/request2", "",
                          {.Code = 1, .Body = R"({"Records":[{"Expressions":{"ID":1}}]})"});
        pub.conn->Registrations = forms;
    }
    tavro::webserver::publictest::Event pub;
    std::shared_ptr<tavro::webserver::eventtest::Registrations> forms =
        std::make_shared<tavro::webserver::eventtest::Registrations>(
            std::make_shared<tavro::webserver::eventtest::Calls>());
    tavro::webserver::registration::API api{.sessions = pub.sessions.get()};
    tavro::webserver::eventtest::Served served{api.HandleWithRegConn(api.HandlerOf("Request"))};
    std::shared_ptr<reghandler::Handler> engine =
        reghandler::NewHandler(std::make_shared<const tavro::event::registrations::Registration>(form()),
                               pub.conn->QELClient(), nullptr, nullptr, nullptr, nullptr, "ev1", nullptr, "");
    tavro::webserver::eventtest::Served bare{
        lib::zvweb::request::HandleAsRequest([this](lib::zvweb::request::Request& req) {
            auto resp = engine->Request(nullptr, "", reghandler::Request{.IP = req.RemoteAddr()});
            if (!resp) return resp.error();
            req.W->Headers().Set("Content-Type", "application/json");
            return lib::log::errors::ErrorOf(req.WriteBytes(reghandler::EncodeResponse(**resp)));
        })};

    std::string direct() { return bare.Get("/api/registrations/request").body; }
    std::string road() { return served.Get("/api/registrations/request?eventid=ev1&rname=Main&key=K3yK3yK3yK3y").body; }
};

Registration& registration() {
    static Registration r;
    return r;
}

void BM_PublicRegistration(benchmark::State& state) {
    auto& r = registration();
    if (withoutRegID(r.road()) != withoutRegID(r.direct())) {
        state.SkipWithError("the public road and the engine answer differently");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(r.road());
}
BENCHMARK(BM_PublicRegistration)->UseRealTime();

void BM_EngineDirect(benchmark::State& state) {
    auto& r = registration();
    if (withoutRegID(r.road()) != withoutRegID(r.direct())) {
        state.SkipWithError("the public road and the engine answer differently");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(r.direct());
}
BENCHMARK(BM_EngineDirect)->UseRealTime();

// ---- forwarding ----

constexpr int kEvents = 10;

struct Service {
    std::atomic<std::int64_t> received{0};
    stub::Stub server{[this](const stub::Recorded&) {
        ++received;
        return stub::Answer{200, "{}"};
    }};
};

Service& service() {
    static Service s;
    return s;
}

std::shared_ptr<const kiosk::kioskhandler::Request> checkIn(std::int64_t pid) {
    return std::make_shared<const kiosk::kioskhandler::Request>(kiosk::kioskhandler::Request{
        .PartID = pid,
        .Step = 2,
        .Data = {{"City", eventmodel::variant::RString("Bern")}, {"Bib", eventmodel::variant::RInt(pid)}}});
}

// The items as the forwarder queues them: event i % 10, online event 1000 + i % 10.
std::vector<kiosk::forwarderQueueItem> items(std::int64_t n) {
    std::vector<kiosk::forwarderQueueItem> out;
    out.reserve(std::size_t(n));
    for (std::int64_t i = 0; i < n; ++i) {
        out.push_back({"ev" + std::to_string(i % kEvents), std::to_string(1000 + i % kEvents), checkIn(i), "Front Desk",
                       "Ki0skKi0sk12"});
    }
    return out;
}

// One forwarder pass over the items; returns how many the service received.
std::int64_t drain(const std::vector<kiosk::forwarderQueueItem>& all) {
    auto& svc = service();
    auto f = kiosk::NewForwarder({.baseURL = svc.server.URL(), .maxQueue = all.size(), .run = false});
    for (int e = 0; e < kEvents; ++e) f->Start("ev" + std::to_string(e), 1000 + e);
    for (const auto& it : all) f->Add(it.EventID, it.Request, it.KioskName, it.KioskKey);
    const std::int64_t before = svc.received;
    f->process();
    return svc.received - before;
}

// The same posts with one reused curl handle; returns how many the service received.
std::int64_t bare(const std::vector<kiosk::forwarderQueueItem>& all) {
    auto& svc = service();
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    std::string sink;
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(p, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const std::int64_t before = svc.received;
    for (const auto& it : all) {
        const std::string url =
            svc.server.URL() + "/api/kiosk/request?eventid=" + it.PortalID + "&cname=Front+Desk&key=" + it.KioskKey;
        const std::string body = kiosk::kioskhandler::EncodeRequest(*it.Request);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        sink.clear();
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) break;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return svc.received - before;
}

bool sameCount(benchmark::State& state, const std::vector<kiosk::forwarderQueueItem>& all) {
    const auto n = std::int64_t(all.size());
    if (drain(all) != n || bare(all) != n) {
        state.SkipWithError("the forwarder and bare curl do not deliver every item");
        return false;
    }
    return true;
}

void BM_ForwarderDrain(benchmark::State& state) {
    const auto all = items(state.range(0));
    if (!sameCount(state, all)) return;
    for (auto _ : state) benchmark::DoNotOptimize(drain(all));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ForwarderDrain)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCurlPost(benchmark::State& state) {
    const auto all = items(state.range(0));
    if (!sameCount(state, all)) return;
    for (auto _ : state) benchmark::DoNotOptimize(bare(all));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareCurlPost)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
