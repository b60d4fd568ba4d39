// The event file coming down as the web server's "getfile" relays it: job 1/7 answered in base64 by a
// stand-in event server on 127.0.0.1, read through the typed client (decoded as it arrives) in the
// pieces the web server's answer takes and written to a file; beside it cp of the same bytes, read
// from one file and written to another on the same file system. The argument is the file's size in
// MB. Also the base64 decoding alone, beside OpenSSL's EVP_DecodeBlock of the same text.
//
// The relay's speed over cp's is the goal (at least 0.3), both in wall-clock time (the relay crosses
// the stand-in's thread and the client's receiver); "bytes_per_second" is of the event file's bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/support/process.h"
#include "lib/helpers/hash.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"

namespace {

namespace qelclient = lib::qelbase::qelclient;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "getfile_bench: %s\n", what);
    std::abort();
}

// The web server's piece of an answer body.
constexpr std::size_t kAnswerPiece = 32768;

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) die("writing");
        p += w;
        n -= std::size_t(w);
    }
}

// The stand-in copies each answer whole: kept in one heap and never handed back, the copies cost no
// page faults of their own, so the relay's time is the client's.
const bool kHeapKept = [] {
    return mallopt(M_ARENA_MAX, 1) == 1 && mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
}();

// One event file of the size, served by the stand-in and lying on disk for cp.
struct EventFile {
    explicit EventFile(std::size_t mb) : bytes(lib::testsupport::RandomBytes(mb << 20, mb << 20)) {
        server.AnswerJob(1, 7, {.Code = 0, .Body = lib::helpers::EncodeBase64(bytes)});
        if (client->Connect("127.0.0.1", server.Port(), 0)) die("connecting");
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) die("creating the file");
        writeAll(fd, bytes.data(), bytes.size());
        ::close(fd);
    }
    ~EventFile() {
        std::remove(source.c_str());
        std::remove(target.c_str());
    }
    // Relays the file once into the target; returns the bytes.
    std::size_t Relay() {
        auto body = client->File().GetFile(false, false, "");
        if (!body) die("job 1/7 failed");
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) die("creating the target");
        char buf[kAnswerPiece];
        std::size_t total = 0;
        while (!(*body)->End()) {
            auto n = (*body)->Read(buf);
            if (!n) die("reading the body");
            writeAll(fd, buf, *n);
            total += *n;
        }
        ::close(fd);
        return total;
    }
    // Copies the file into the target as cp does; returns the bytes.
    std::size_t Copy() {
        const int in = ::open(source.c_str(), O_RDONLY);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) die("opening for the copy");
        static char buf[131072];  // cp's own buffer size
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0) die("reading for the copy");
            if (n == 0) break;
            writeAll(out, buf, std::size_t(n));
            total += std::size_t(n);
        }
        ::close(in);
        ::close(out);
        return total;
    }
    // Returns whether the target holds the file's bytes.
    bool TargetIsTheFile() const {
        std::FILE* f = std::fopen(target.c_str(), "rb");
        if (!f) return false;
        std::string got(bytes.size() + 1, '\0');
        const std::size_t n = std::fread(got.data(), 1, got.size(), f);
        std::fclose(f);
        return n == bytes.size() && got.compare(0, n, bytes) == 0;
    }

    std::string bytes;
    qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<qelclient::QELClient> client = qelclient::NewQELClient();
    std::string source = bench::support::TempFile("getfile-source.qel");
    std::string target = bench::support::TempFile("getfile-target.qel");
};

std::unique_ptr<EventFile>& file(std::size_t mb) {
    static std::unique_ptr<EventFile> f;
    static std::size_t made = 0;
    if (made != mb) {
        f.reset();
        f = std::make_unique<EventFile>(mb);
        made = mb;
    }
    return f;
}

template <std::size_t (EventFile::*Run)()>
void transfer(benchmark::State& state) {
    benchmark::DoNotOptimize(kHeapKept);
    auto& f = *file(std::size_t(state.range(0)));
    if ((f.*Run)() != f.bytes.size() || !f.TargetIsTheFile()) {
        state.SkipWithError("the target is not the event file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize((f.*Run)());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.bytes.size()));
}

void BM_EventFileRelay(benchmark::State& state) { transfer<&EventFile::Relay>(state); }
void BM_EventFileCopy(benchmark::State& state) { transfer<&EventFile::Copy>(state); }

const auto sizes = bench::support::Sizes({16, 100}, 16);
BENCHMARK(BM_EventFileRelay)->ArgsProduct({sizes})->ArgName("MB")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventFileCopy)->ArgsProduct({sizes})->ArgName("MB")->UseRealTime()->Unit(benchmark::kMillisecond);

// The base64 text of 16 MB, with a line break every 76 characters when the argument is 1.
const std::string& base64Text(bool lines) {
    static const std::string plain = lib::helpers::EncodeBase64(lib::testsupport::RandomBytes(16 << 20, 16 << 20));
    static const std::string broken = [] {
        std::string out;
        for (std::size_t at = 0; at < plain.size(); at += 76) out.append(plain, at, 76).append("\r\n");
        return out;
    }();
    return lines ? broken : plain;
}

void BM_Base64Decode(benchmark::State& state) {
    const std::string& text = base64Text(state.range(0) == 1);
    std::string out(lib::helpers::Base64Decoder::MaxDecoded(text.size()), '\0');
    lib::helpers::Base64Decoder check;
    const auto n = check.Decode(text, out.data());
    if (!n || *n != std::size_t(16 << 20) ||
        out.compare(0, *n, lib::testsupport::RandomBytes(16 << 20, 16 << 20)) != 0) {
        state.SkipWithError("decoded bytes differ");
        return;
    }
    for (auto _ : state) {
        lib::helpers::Base64Decoder d;
        benchmark::DoNotOptimize(d.Decode(text, out.data()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(*n));
}
BENCHMARK(BM_Base64Decode)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

void BM_BareBase64Decode(benchmark::State& state) {
    const std::string& text = base64Text(false);
    std::string out(text.size() / 4 * 3, '\0');
    const auto decode = [&] {
        return EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    };
    if (decode() < (16 << 20) ||
        out.compare(0, std::size_t(16 << 20), lib::testsupport::RandomBytes(16 << 20, 16 << 20)) != 0) {
        state.SkipWithError("decoded bytes differ");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(decode());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(16 << 20));
}
BENCHMARK(BM_BareBase64Decode)->Unit(benchmark::kMillisecond);

}  // namespace
