// The main of a fuzz target outside a fuzzing engine: feeds every file of the folders (or files) given on
// the command line to the entry point, then the harness's seeds. "--write-seeds DIR" writes the seeds as
// files instead, which is how a corpus folder is made.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

int runOne(const std::string& bytes) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool readFile(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int writeSeeds(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const auto seeds = fuzz::FuzzSeeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03zu", i);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(seeds[i].data(), std::streamsize(seeds[i].size()));
        if (!out) {
            std::cerr << "cannot write " << (dir / name) << "\n";
            return 1;
        }
    }
    std::cout << seeds.size() << " seeds written to " << dir << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") return writeSeeds(argv[2]);

    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(arg, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (fs::is_regular_file(arg, ec)) {
            files.push_back(arg);
        } else {
            std::cerr << "no such corpus: " << arg << "\n";
            return 1;
        }
    }
    std::sort(files.begin(), files.end());
    std::string bytes;
    for (const auto& f : files) {
        if (!readFile(f, bytes)) {
            std::cerr << "cannot read " << f << "\n";
            return 1;
        }
        runOne(bytes);
    }
    const auto seeds = fuzz::FuzzSeeds();
    for (const auto& s : seeds) runOne(s);
    std::cout << files.size() << " corpus files and " << seeds.size() << " seeds replayed\n";
    return 0;
}
