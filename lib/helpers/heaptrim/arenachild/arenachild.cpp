// Tests only: large work in a thread of its own, after the fixed thresholds, then the periodic
// task's trim; prints the resident KiB the work left behind ("held 123") or why it could not
// ("refused"). Built without sanitizers, whose allocators stand in for glibc's.
//   arenachild 24576 384x64     one argument a batch: KiB sizes, "SIZExCOUNT" for repeats
// The blocks of a batch are held at once and freed last to first, so they fall into the arena's top.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/helpers/procinfo.h"

namespace {

std::vector<std::size_t> batchOf(const std::string& arg) {
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    while (at < arg.size()) {
        std::size_t end = arg.find(',', at);
        if (end == std::string::npos) end = arg.size();
        const std::string item = arg.substr(at, end - at);
        const std::size_t x = item.find('x');
        const std::size_t kib = std::stoul(item.substr(0, x));
        const std::size_t count = x == std::string::npos ? 1 : std::stoul(item.substr(x + 1));
        sizes.insert(sizes.end(), count, kib << 10);
        at = end + 1;
    }
    return sizes;
}

void work(const std::vector<std::vector<std::size_t>>& batches) {
    for (const auto& batch : batches) {
        std::vector<void*> blocks;
        for (const std::size_t size : batch) {
            void* p = std::malloc(size);
            std::memset(p, 1, size);
            blocks.push_back(p);
        }
        for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!lib::helpers::heaptrim::FixThresholds()) {
        std::puts("refused");
        return 0;
    }
    std::vector<std::vector<std::size_t>> batches;
    for (int i = 1; i < argc; ++i) batches.push_back(batchOf(argv[i]));
    const std::uint64_t before = lib::helpers::MemoryInUse();
    std::thread([&] { work(batches); }).join();
    (void)malloc_trim(0);
    const std::uint64_t after = lib::helpers::MemoryInUse();
    std::printf("held %llu\n", static_cast<unsigned long long>(after > before ? (after - before) >> 10 : 0));
    return 0;
}
