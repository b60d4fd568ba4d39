// fuzz: what every harness under fuzz/ defines, and the checks they share.
//
// A harness is one input of the system: LLVMFuzzerTestOneInput feeds it bytes (any engine can drive it,
// AFL++ through its driver or the corpus replay of replay.cpp), FuzzSeeds returns valid inputs made by
// our own writers, the start of a search and part of every replay. A harness fails by a sanitizer report
// or by Check, which aborts with its message so that every engine counts it as a crash.
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//     auto text = fuzz::Text(data, size);
//     ...
//     fuzz::Check(back == first, "round trip changed the record");
//     return 0;
//   }
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzz {

// Returns the seed inputs of the harness.
std::vector<std::string> FuzzSeeds();

// Returns the input as text.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Aborts with the message when ok is false: a broken property is a finding like a crash.
inline void Check(bool ok, const char* what, std::string_view detail = {}) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    if (!detail.empty()) std::fwrite(detail.data(), 1, detail.size() > 2000 ? 2000 : detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Returns /dev/shm where the system has it, else the temporary folder: a harness that writes event files
// on every input keeps them in memory, where truncating and syncing a file cost nothing.
inline std::filesystem::path MemoryFolder() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A private temporary folder, made at once and removed with all it holds when the object goes; a
// harness that keeps an event open keeps its folder as a member declared before the event.
class TempDir {
public:
    // Makes a fresh folder named after the harness in parent, e.g. TempDir("zv-fuzz-expression").
    explicit TempDir(std::string_view name,
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        path_ = (parent / (std::string(name) + "-XXXXXX")).string();
        Check(::mkdtemp(path_.data()) != nullptr, "no temporary folder", path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Returns the folder's path.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Whether a request text may reach a job that connects to other computers or writes files outside the
// event (backups to a host, forwarding, web hooks, archives), whatever the letter case or
// percent-encoding: harnesses leave those out of a search, which must stay on this computer.
inline bool ReachesOutside(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
            c = static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
            i += 2;
        }
        plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (std::string_view word : {"backup", "forwarding", "webhook", "archive"}) {
        if (plain.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace fuzz
