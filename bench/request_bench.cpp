// A list of records streamed as gzip JSON through the request object (BM_JSONStreamGzip), beside zlib
// alone over the same JSON bytes (BM_BareDeflate), in the same run. The answer writer drops what it
// gets; "max_write" shows that the stream goes out in bounded pieces.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"

namespace bench {

struct Row {
    std::int64_t ID = 0;
    std::string Name;
    std::string Club;
    double Time = 0;
    bool Finished = false;
};

const eventmodel::record::Table& JSONTable(const Row*) {
    namespace rec = eventmodel::record;
    static constexpr rec::Field kFields[] = {rec::F<&Row::ID>("ID"), rec::F<&Row::Name>("Name"),
                                             rec::F<&Row::Club>("Club"), rec::F<&Row::Time>("Time"),
                                             rec::F<&Row::Finished>("Finished")};
    static constexpr rec::Table kTable{"Row", kFields};
    return kTable;
}

namespace {

namespace httpserver = lib::zvweb::httpserver;

// Rows whose JSON is about `bytes` long.
std::vector<Row> rows(std::int64_t bytes) {
    std::vector<Row> out;
    std::int64_t size = 2;
    for (std::int64_t i = 0; size < bytes; ++i) {
        Row r{i, "Runner " + std::to_string(i * 7919 % 1000003), "Club " + std::to_string(i % 977),
              double(i % 36000) / 7, i % 3 != 0};
        size += 64 + std::int64_t(r.Name.size() + r.Club.size());
        out.push_back(std::move(r));
    }
    return out;
}

class Discard final : public httpserver::ResponseWriter {
public:
    httpserver::Header& Headers() override { return header_; }
    void WriteHeader(int s) override {
        if (status_ == 0) status_ = s;
    }
    lib::log::errors::Result<std::size_t> Write(std::string_view b) override {
        if (status_ == 0) status_ = 200;
        bytes += b.size();
        maxWrite = std::max(maxWrite, b.size());
        if (keep) kept.append(b);
        return b.size();
    }
    lib::log::errors::Result<void> Flush() override { return {}; }
    bool Started() const override { return status_ != 0; }
    void Abort() override {}
    int Status() const override { return status_; }

    std::size_t bytes = 0, maxWrite = 0;
    bool keep = false;
    std::string kept;

private:
    httpserver::Header header_;
    int status_ = 0;
};

std::string streamed(const std::vector<Row>& list, Discard& w) {
    httpserver::TestRequest r;
    r->header.Set("Accept-Encoding", "gzip");
    auto req = lib::zvweb::request::NewRequest(w, r.Get());
    if (!req.WriteJSONStream(list)) std::abort();
    return w.kept;
}

// zlib alone: the same level and wrapper, in the same 64 KiB pieces of input.
std::size_t bareDeflate(const std::string& json, std::string* keep) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(64 * 1024, '\0');
    std::size_t total = 0;
    for (std::size_t at = 0;; at += 64 * 1024) {
        const bool last = at + 64 * 1024 >= json.size();
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(json.data() + std::min(at, json.size())));
        z.avail_in = uInt(std::min<std::size_t>(64 * 1024, json.size() - std::min(at, json.size())));
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = uInt(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t n = out.size() - z.avail_out;
            total += n;
            if (keep) keep->append(out.data(), n);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        if (last) break;
    }
    deflateEnd(&z);
    return total;
}

std::string inflated(const std::string& gz) {
    z_stream z{};
    inflateInit2(&z, 31);
    std::string out, buf(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = uInt(gz.size());
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = uInt(buf.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf.data(), buf.size() - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

struct Data {
    explicit Data(std::int64_t bytes) : list(rows(bytes)) {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        json = eventmodel::record::ToJSON(list) + "\n";
        // Both sides must give the same bytes once decompressed.
        Discard w;
        w.keep = true;
        std::string bare;
        bareDeflate(json, &bare);
        if (inflated(streamed(list, w)) != json || inflated(bare) != json) std::abort();
    }
    std::vector<Row> list;
    std::string json;
};

const Data& data(std::int64_t bytes) {
    static Data d(bytes);
    return d;
}

void BM_JSONStreamGzip(benchmark::State& state) {
    const Data& d = data(state.range(0));
    std::size_t maxWrite = 0;
    for (auto _ : state) {
        Discard w;
        streamed(d.list, w);
        maxWrite = std::max(maxWrite, w.maxWrite);
        benchmark::DoNotOptimize(w.bytes);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.json.size()));
    state.counters["max_write"] = double(maxWrite);
}

void BM_BareDeflate(benchmark::State& state) {
    const Data& d = data(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(bareDeflate(d.json, nullptr));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(d.json.size()));
}

BENCHMARK(BM_JSONStreamGzip)->Arg(50 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDeflate)->Arg(50 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
