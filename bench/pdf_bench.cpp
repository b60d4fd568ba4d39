// Writing a PDF file of many small dictionaries (numbers, names, references) into memory: the file
// container's WriteTo beside a hand loop that writes the same bytes with std::to_chars into one buffer.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "pdfcraft/pdffile/file.h"

namespace {

using namespace pdfcraft;

// The values of dictionary i, shared by both sides.
struct Values {
    double width;
    std::int64_t count;
    std::int64_t parent;
    std::string name;
};

Values ValuesOf(std::int64_t i) {
    return {12.5 + static_cast<double>(i) * 0.001, i * 7 - 300, i % 100 + 1, "Face" + std::to_string(i % 50)};
}

pdffile::File MakeFile(std::int64_t n) {
    pdffile::File f;
    f.Version = 1.4;
    for (std::int64_t i = 0; i < n; ++i) {
        const Values v = ValuesOf(i);
        f.AddObject(types::Dictionary{{"Type", types::Name("Annot")},
                                      {"Width", types::Number{v.width}},
                                      {"Count", types::Int{v.count}},
                                      {"Parent", types::Reference{v.parent, 0}},
                                      {"Name", types::Name(v.name)}});
    }
    f.Root = {1, 0};
    return f;
}

void PutInt(std::string& out, std::int64_t v) {
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

void PutNumber(std::string& out, double v) {
    char buf[330];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

void PutPadded(std::string& out, std::int64_t v, int digits) {
    char buf[10];
    for (int i = digits - 1; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
    out.append(buf, static_cast<std::size_t>(digits));
}

// The same file, written by hand.
void BareWrite(std::string& out, const std::vector<Values>& values) {
    out.append("%PDF-1.4\n%\xFA\xFB\xFC\xFD\n");
    std::vector<std::int64_t> offsets;
    offsets.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Values& v = values[i];
        offsets.push_back(static_cast<std::int64_t>(out.size()));
        PutInt(out, static_cast<std::int64_t>(i + 1));
        out.append(" 0 obj\n<<\n/Type /Annot\n/Width ");
        PutNumber(out, v.width);
        out.append("\n/Count ");
        PutInt(out, v.count);
        out.append("\n/Parent ");
        PutInt(out, v.parent);
        out.append(" 0 R\n/Name /");
        out.append(v.name);
        out.append("\n>>\nendobj\n");
    }
    const auto xref = static_cast<std::int64_t>(out.size());
    out.append("xref\n0 ");
    PutInt(out, static_cast<std::int64_t>(values.size() + 1));
    out.append("\n0000000000 65535 f \n");
    for (const std::int64_t o : offsets) {
        PutPadded(out, o, 10);
        out.append(" 00000 n \n");
    }
    out.append("trailer\n<<\n/Size ");
    PutInt(out, static_cast<std::int64_t>(values.size() + 1));
    out.append("\n/Root 1 0 R\n>>\nstartxref\n");
    PutInt(out, xref);
    out.append("\n%%EOF\n");
}

std::vector<Values> MakeValues(std::int64_t n) {
    std::vector<Values> values;
    for (std::int64_t i = 0; i < n; ++i) values.push_back(ValuesOf(i));
    return values;
}

std::string WriteFile(const pdffile::File& f) {
    std::string out;
    pdffile::StringWriter w(out);
    f.WriteTo(w);
    return out;
}

void BM_PDFWriteDictionaries(benchmark::State& state) {
    const pdffile::File f = MakeFile(state.range(0));
    std::string bare;
    BareWrite(bare, MakeValues(state.range(0)));
    if (WriteFile(f) != bare) state.SkipWithError("WriteTo and the hand loop differ");
    std::string out;
    for (auto _ : state) {
        out.clear();
        pdffile::StringWriter w(out);
        benchmark::DoNotOptimize(f.WriteTo(w).n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bare.size()));
}
BENCHMARK(BM_PDFWriteDictionaries)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_BareToCharsWrite(benchmark::State& state) {
    const std::vector<Values> values = MakeValues(state.range(0));
    std::string out;
    for (auto _ : state) {
        out.clear();
        BareWrite(out, values);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_BareToCharsWrite)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
