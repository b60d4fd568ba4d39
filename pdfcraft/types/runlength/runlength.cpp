#include "pdfcraft/types/runlength/runlength.h"

#include <fmt/format.h>

namespace pdfcraft::types::runlength {

namespace errors = lib::log::errors;

namespace {

constexpr std::size_t kMaxBlock = 127;

void Literal(std::string& out, std::string_view bytes) {
    out.push_back(static_cast<char>(bytes.size() - 1));
    out.append(bytes);
}

void Run(std::string& out, std::size_t n, char c) {
    out.push_back(static_cast<char>(257 - n));
    out.push_back(c);
}

}  // namespace

std::string Encode(std::string_view data) {
    std::string out;
    if (data.empty()) return out;
    out.reserve(data.size() + data.size() / kMaxBlock + 2);
    char c = data[0];
    std::size_t n = 1;                     // length of the run of c ending at c
    std::size_t litStart = 0, litLen = 0;  // pending literal bytes, a window of data
    for (std::size_t i = 1; i < data.size(); ++i) {
        const char b = data[i];
        if (b == c) {
            if (litLen > 0) {
                // The literal's last byte is c and now starts a run.
                if (litLen > 1) Literal(out, data.substr(litStart, litLen - 1));
                litLen = 0;
                n = 1;
            }
            if (++n == kMaxBlock) {
                Run(out, kMaxBlock, c);
                n = 0;
            }
        } else {
            if (n == 1) {
                litStart = i - 1;
                litLen = 1;
            } else if (n >= 2) {
                Run(out, n, c);
            }
            n = 0;
            if (litLen == 0) litStart = i;
            if (++litLen == kMaxBlock) {
                Literal(out, data.substr(litStart, litLen));
                litLen = 0;
            }
        }
        c = b;
    }
    if (litLen > 0) {
        Literal(out, data.substr(litStart, litLen));
    } else if (n >= 2) {
        Run(out, n, c);
    } else if (n == 1) {
        Literal(out, std::string_view(&c, 1));
    }
    out.push_back(static_cast<char>(128));
    return out;
}

errors::Result<std::string> Decode(std::string_view data, std::size_t maxBytes) {
    std::string out;
    const auto tooLarge = [&] {
        return std::unexpected(errors::Foreign(fmt::format("decoded stream larger than {} bytes", maxBytes)));
    };
    std::size_t i = 0;
    while (true) {
        if (i >= data.size()) return std::unexpected(errors::Foreign("EOF"));
        const auto len = static_cast<unsigned char>(data[i++]);
        if (len == 128) return out;
        if (len < 128) {
            const std::size_t k = std::size_t{len} + 1;
            if (data.size() - i < k) return std::unexpected(errors::Foreign("EOF"));
            if (out.size() + k > maxBytes) return tooLarge();
            out.append(data.substr(i, k));
            i += k;
        } else {
            if (i >= data.size()) return std::unexpected(errors::Foreign("EOF"));
            const std::size_t k = 257 - std::size_t{len};
            if (out.size() + k > maxBytes) return tooLarge();
            out.append(k, data[i++]);
        }
    }
}

}  // namespace pdfcraft::types::runlength
