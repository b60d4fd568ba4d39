// The job protocol's frame reader on the bytes a peer sends: request frames as the event server reads
// them (the job record they give included) and answer or trigger frames as a client reads them, the
// stream cut into pieces of changing size. Every frame is read or refused with an error, never beyond
// the input; parameter escapes read back to the text they were made from.
#include <algorithm>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/qelbase/job/framing.h"

namespace {

namespace job = lib::qelbase::job;

// Hands out the input in pieces of 1 to 64 bytes, their sizes taken from the input itself.
struct Pieces {
    std::string_view in;
    std::size_t at = 0;
    lib::log::errors::Result<std::size_t> operator()(std::span<char> out) {
        if (at >= in.size()) return 0;
        const std::size_t want = 1 + static_cast<unsigned char>(in[at]) % 64;
        const std::size_t n = std::min({want, out.size(), in.size() - at});
        std::copy_n(in.data() + at, n, out.data());
        at += n;
        return n;
    }
};

constexpr int kMaxFrames = 64;

void requests(std::string_view in) {
    Pieces src{in};
    job::FrameReader reader(std::ref(src));
    for (int i = 0; i < kMaxFrames; ++i) {
        auto r = reader.ReadRequest();
        if (!r) break;
        fuzz::Check(r->Job.Param.size() <= job::kMaxParamIndex + 1, "more parameters than the limit");
        (void)r->Job.LogText();
        for (std::size_t p = 0; p < r->Job.Param.size(); ++p) (void)r->Job.MaskedParam(p);
        (void)r->Job.Respond(0, "x").CreateHTTP();
    }
}

void answers(std::string_view in, bool headFirst) {
    Pieces src{in};
    job::FrameReader reader(std::ref(src));
    for (int i = 0; i < kMaxFrames; ++i) {
        auto a = headFirst ? reader.ReadAnswerHead() : reader.ReadAnswer();
        if (!a) break;
        fuzz::Check(!(a->IsAnswer && a->IsTrigger), "a frame both answer and trigger");
        if (!headFirst) continue;
        char buf[100];
        std::uint64_t left = a->ContentLength;
        while (left > 0) {
            auto n = reader.ReadBody(std::span<char>(buf, std::min<std::uint64_t>(left, sizeof buf)));
            if (!n || *n == 0) return;
            fuzz::Check(*n <= left, "body read past its length");
            left -= *n;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    requests(text);
    answers(text, false);
    answers(text, true);
    const std::string encoded = job::encodeParam(text);
    fuzz::Check(encoded.find_first_of("\r\n") == std::string::npos, "escaped parameter holds a line break");
    fuzz::Check(job::decodeParam(encoded) == text, "parameter escape does not read back");
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds;
    std::string two;
    (void)job::AppendRequestFrame(two, {.Category = 1, .SubCategory = 22, .JobID = 7});
    (void)job::AppendRequestFrame(two, {.Category = 21,
                                        .Param = {"data/count?filter=[Bib]>3", "2", "line\r\nbreak\\"},
                                        .Body = R"({"Bib":5})",
                                        .User = "anna",
                                        .ConnName = "Timing desk",
                                        .Authorization = "Bearer abc",
                                        .JobID = 8});
    seeds.push_back(two);
    job::QELJob j{.ID = 3, .ForeignID = 8};
    std::string answer = j.Respond(0, R"({"ok":true})").CreateHTTP();
    job::TriggerResult t{.TriggerID = 4, .Result = 1, .RawDataID = 9, .SplitName = "Finish", .Bib = 12, .ID = 2};
    t.Data = R"({"Bib":12})";
    answer += t.CreateHTTP();
    seeds.push_back(answer);
    seeds.push_back("GET /1/22 HTTP/1.1\r\nParam1024: x\r\nContent-Length: 99999999999\r\n\r\n");
    return seeds;
}
