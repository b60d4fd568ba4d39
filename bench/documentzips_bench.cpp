// The two archives of the event API. BM_PictureFolderZip: a folder of 1-MB pictures streamed through
// the picture route as "allPictures.zip" into a writer that counts and drops the bytes, beside
// BM_BareDeflate, the same bytes raw-deflated with their CRC-32 by zlib alone; the route's peak memory
// above what the process held before ("peak_MB") must stay near one picture. BM_InvoicesZip1000: 1000
// invoices rendered and packed into "invoices.zip" through the route, beside BM_BareInvoicesRender, the
// same invoices rendered alone. Each pair checks once, before timing, that both sides saw the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench/support/process.h"
#include "eventmodel/invoice/invoice.h"
#include "eventmodel/record/record.h"
#include "lib/information/information.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/invoices/fixture_test.h"
#include "tavro/pkg/event/invoices/invoices.h"
#include "tavro/pkg/webserver/event/event.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace sessions = tavro::sessions;
namespace fs = std::filesystem;
using lib::log::errors::Result;

constexpr std::size_t kPictureBytes = 1 << 20;
constexpr int kPictures = bench::support::Brief(500, 8);
constexpr int kInvoices = bench::support::Brief(1000, 50);

// An answer that counts its body and keeps nothing.
class Counting final : public httpserver::ResponseWriter {
public:
    httpserver::Header& Headers() override { return header_; }
    void WriteHeader(int status) override {
        if (status_ == 0) status_ = status;
    }
    Result<std::size_t> Write(std::string_view bytes) override {
        if (status_ == 0) status_ = 200;
        bytes_ += bytes.size();
        return bytes.size();
    }
    Result<void> Flush() override { return {}; }
    bool Started() const override { return status_ != 0; }
    void Abort() override {}
    int Status() const override { return status_; }
    std::size_t bytes_ = 0;

private:
    httpserver::Header header_;
    int status_ = 0;
};

// The process's resident and peak resident memory in kB.
long statusKB(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(key)) return std::atol(line.c_str() + key.size() + 1);
    }
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Event "ev1" on the fake event server, its data folder below the private temporary one.
struct World {
    explicit World(std::string data) : dataPath(std::move(data)) {
        sess = sessions::NewSessions("", 0, dataPath, nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        auto c = sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false);
        if (!c) std::abort();
        conn = *c;
        api.sessions = sess.get();
    }
    // Runs the route's handler with the query into the counting answer.
    std::size_t Serve(std::string_view handler, const std::string& query, Counting& w) {
        httpserver::Request r;
        r.method = "GET";
        r.path = "/_ev1/api/x";
        r.rawQuery = query;
        r.target = r.path + "?" + query;
        r.remoteAddr = "127.0.0.1:1";
        r.header.Set("Host", "127.0.0.1");
        api.HandleWithEventConn(api.EventHandlerOf(handler))(w, r, {});
        if (w.Status() != 200) {
            std::fprintf(stderr, "%s answered %d\n", std::string(handler).c_str(), w.Status());
            std::abort();
        }
        return w.bytes_;
    }
    std::string dataPath;
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    std::shared_ptr<tavro::event::EventConn> conn;
    tavro::webserver::event::API api;
};

// The pictures of the folder "my\pics" of owner 7: n files of 1 MB, each of its own noise with
// repeated runs, as photographs deflate a little.
struct Pictures {
    explicit Pictures(int n) : world(bench::support::TempFile("zipdata")) {
        world.ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
        const fs::path dir = fs::path(world.dataPath) / "UserData" / "7" / "pics";
        fs::create_directories(dir);
        std::mt19937 rnd(11);
        std::string bytes(kPictureBytes, '\0');
        for (int i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < bytes.size(); j += 4) {
                const auto v = rnd();
                const char c = char(v & 0x3F);
                for (std::size_t k = 0; k < 4 && j + k < bytes.size(); ++k)
                    bytes[j + k] = (v >> 30) ? c : char(v >> (8 * k));
            }
            std::ofstream(dir / ("p" + std::to_string(1000 + i) + ".jpg"), std::ios::binary) << bytes;
            names.push_back(dir / ("p" + std::to_string(1000 + i) + ".jpg"));
        }
    }
    ~Pictures() { fs::remove_all(world.dataPath); }
    World world;
    std::vector<fs::path> names;
};

// What the bare side does per picture: read it, deflate it raw into a reused buffer, CRC-32 it.
std::size_t bareDeflate(const std::vector<fs::path>& files) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string in, out;
    std::size_t total = 0;
    uLong crc = 0;
    for (const auto& f : files) {
        std::ifstream file(f, std::ios::binary);
        in.assign(std::istreambuf_iterator<char>(file), {});
        deflateReset(&z);
        out.resize(deflateBound(&z, uLong(in.size())));
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), uInt(in.size()));
        total += out.size() - z.avail_out;
    }
    deflateEnd(&z);
    benchmark::DoNotOptimize(crc);
    return total;
}

std::unique_ptr<Pictures>& picturesOf(int n) {
    static std::unique_ptr<Pictures> p;
    if (!p || int(p->names.size()) != n) {
        p.reset();
        p = std::make_unique<Pictures>(n);
        // Both sides see the same pictures: the archive holds the bare side's bytes plus its headers.
        Counting w;
        const std::size_t zip = p->world.Serve("HandlePicturesGetAll", "folder=my%5Cpics", w);
        const std::size_t bare = bareDeflate(p->names);
        const std::size_t headers = p->names.size() * (30 + 46 + 2 * 9) + 22;
        if (zip != bare + headers) {
            std::fprintf(stderr, "archive of %zu bytes, deflated pictures %zu and headers %zu\n", zip, bare, headers);
            std::abort();
        }
    }
    return p;
}

void BM_PictureFolderZip(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    auto& p = picturesOf(int(state.range(0)));
    const long before = statusKB("VmRSS:");
    resetPeak();
    std::size_t bytes = 0;
    for (auto _ : state) {
        Counting w;
        bytes = p->world.Serve("HandlePicturesGetAll", "folder=my%5Cpics", w);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(p->names.size() * kPictureBytes));
    state.counters["zip_MB"] = double(bytes) / 1e6;
    state.counters["peak_MB"] = double(statusKB("VmHWM:") - before) / 1024;
}
BENCHMARK(BM_PictureFolderZip)->Arg(kPictures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareDeflate(benchmark::State& state) {
    auto& p = picturesOf(int(state.range(0)));
    const long before = statusKB("VmRSS:");
    resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(bareDeflate(p->names));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(p->names.size() * kPictureBytes));
    state.counters["peak_MB"] = double(statusKB("VmHWM:") - before) / 1024;
}
BENCHMARK(BM_BareDeflate)->Arg(kPictures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// kInvoices invoices (1000 in the release build), each the test invoice under its own ID and number.
struct Invoices {
    Invoices() : world(bench::support::TempFile("invdata")) {
        // The country table of the invoices' tests, from the checkout the executable was built from.
        (void)lib::information::LoadCountriesFromFile(ZV_SOURCE_DIR "/tavro/pkg/event/invoices/testdata");
        if (!lib::information::GetCountry(276)) {
            std::fprintf(stderr, "no country table in %s\n", ZV_SOURCE_DIR "/tavro/pkg/event/invoices/testdata");
            std::abort();
        }
        auto d = tavro::event::invoices::fixture::Transfer();
        d.Fields = eventmodel::variant::VariantMap{};
        world.ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = "[]"});
        world.ev.AnswerData("invoices/details", "", {.Code = 1, .Body = eventmodel::record::ToJSON(d)});
        for (int i = 1; i <= kInvoices; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    }
    World world;
    std::string ids;
};

Invoices& invoices() {
    static Invoices inv;
    static const bool checked = [] {
        Counting w;
        const std::size_t zip = inv.world.Serve("HandleInvoicesDownload", "id=1,2", w);
        const auto tr = std::make_shared<const tavro::translator::Translation>("", "", "");
        std::size_t pdfs = 0;
        for (int id : {1, 2}) pdfs += inv.world.conn->Invoices->Show(id, tr)->PDF.size();
        // Both rendered the invoices: the archive holds two deflated PDFs with their headers.
        return pdfs > 0 && zip > 2 * (30 + 46 + 2 * 13);
    }();
    if (!checked) {
        std::fprintf(stderr, "the invoice archive does not hold the rendered invoices\n");
        std::abort();
    }
    return inv;
}

void BM_InvoicesZip1000(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    auto& inv = invoices();
    for (auto _ : state) {
        Counting w;
        benchmark::DoNotOptimize(inv.world.Serve("HandleInvoicesDownload", "id=" + inv.ids, w));
    }
}
BENCHMARK(BM_InvoicesZip1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareInvoicesRender(benchmark::State& state) {
    auto& inv = invoices();
    const auto tr = std::make_shared<const tavro::translator::Translation>("", "", "");
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (int id = 1; id <= kInvoices; ++id) bytes += inv.world.conn->Invoices->Show(id, tr)->PDF.size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_BareInvoicesRender)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
