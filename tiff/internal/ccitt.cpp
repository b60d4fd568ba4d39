#include <array>
#include <string_view>
#include <unordered_map>

#include "tiff/internal/decompress.h"

namespace tiff::internal {

namespace errors = lib::log::errors;
using errors::Error;

namespace ccitt_detail {

// Run-length codes of ITU-T T.4, tables 2 and 3: terminating runs 0..63, then make-up runs from 64.
constexpr std::string_view kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
constexpr std::string_view kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
constexpr std::string_view kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",         "0010",
    "00011",        "000101",       "000100",       "0000100",      "0000101",      "0000111",      "00000100",
    "00000111",     "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",  "00001101000",
    "00001101100",  "00000110111",  "00000101000",  "00000010111",  "00000011000",  "000011001010", "000011001011",
    "000011001100", "000011001101", "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111", "000001100100",
    "000001100101", "000001010010", "000001010011", "000000100100", "000000110111", "000000111000", "000000100111",
    "000000101000", "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111"};
constexpr std::string_view kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
// Shared by both colours: runs 1792 to 2560.
constexpr std::string_view kExtMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011", "000000010100", "000000010101",
    "000000010110", "000000010111", "000000011100", "000000011101", "000000011110", "000000011111"};

using Table = std::unordered_map<std::uint32_t, int>;  // (length << 16 | code) -> run

std::uint32_t keyOf(std::string_view bits) {
    std::uint32_t code = 0;
    for (char b : bits) code = code << 1 | std::uint32_t(b == '1');
    return std::uint32_t(bits.size()) << 16 | code;
}

Table build(const std::string_view (&term)[64], const std::string_view (&makeup)[27]) {
    Table t;
    for (int i = 0; i < 64; ++i) t[keyOf(term[i])] = i;
    for (int i = 0; i < 27; ++i) t[keyOf(makeup[i])] = 64 * (i + 1);
    for (int i = 0; i < 13; ++i) t[keyOf(kExtMakeup[i])] = 1792 + 64 * i;
    return t;
}

class Bits {
public:
    Bits(std::span<const std::uint8_t> in, bool lsbFirst) : in_(in), lsb_(lsbFirst) {}
    // The next bit, or -1 at the end of the data.
    int Next() {
        if (pos_ >= in_.size() * 8) return -1;
        const std::uint8_t byte = in_[pos_ / 8];
        const int shift = lsb_ ? int(pos_ % 8) : 7 - int(pos_ % 8);
        ++pos_;
        return (byte >> shift) & 1;
    }
    int Peek(int n) {
        std::size_t save = pos_;
        int v = 0;
        for (int i = 0; i < n; ++i) {
            int b = Next();
            if (b < 0) {
                pos_ = save;
                return -1;
            }
            v = v << 1 | b;
        }
        pos_ = save;
        return v;
    }
    void Skip(int n) { pos_ += std::size_t(n); }
    bool End() const { return pos_ >= in_.size() * 8; }

private:
    std::span<const std::uint8_t> in_;
    bool lsb_;
    std::size_t pos_ = 0;
};

// One run of a colour: make-up codes, then a terminating code.
Error readRun(Bits& bits, const Table& table, int& run) {
    run = 0;
    for (;;) {
        std::uint32_t code = 0;
        int len = 0;
        for (;;) {
            int b = bits.Next();
            if (b < 0) return errors::New("ccitt: unexpected EOF");
            code = code << 1 | std::uint32_t(b);
            if (++len > 13) return errors::New("ccitt: invalid code");
            auto it = table.find(std::uint32_t(len) << 16 | code);
            if (it == table.end()) continue;
            run += it->second;
            if (it->second < 64) return {};
            break;
        }
    }
}

// Skips fill bits and an EOL (eleven zeros and a one) when one comes next.
bool skipEOL(Bits& bits) {
    int zeros = 0;
    while (bits.Peek(1) == 0) {
        bits.Skip(1);
        ++zeros;
    }
    if (zeros >= 11 && bits.Peek(1) == 1) {
        bits.Skip(1);
        return true;
    }
    return false;
}

}  // namespace ccitt_detail

Error UnCCITT(std::span<const std::uint8_t> in, int width, int height, bool group4, bool twoD, bool lsbFirst,
              bool whiteIsZero, std::vector<std::uint8_t>& out) {
    using namespace ccitt_detail;
    static const Table white = build(kWhiteTerm, kWhiteMakeup), black = build(kBlackTerm, kBlackMakeup);
    const std::size_t rowBytes = (std::size_t(width) + 7) / 8;
    out.assign(rowBytes * std::size_t(height), whiteIsZero ? 0x00 : 0xff);
    Bits bits(in, lsbFirst);
    std::vector<int> ref = {width, width}, cur;
    for (int y = 0; y < height; ++y) {
        bool rowIs2D = group4;
        if (!group4) {
            // An EOL before the row is usual but not required; with 2-D coding a tag bit follows it.
            if (bits.Peek(12) == 1 || bits.Peek(1) == 0) skipEOL(bits);
            if (twoD) {
                int tag = bits.Next();
                if (tag < 0) return errors::New("ccitt: unexpected EOF");
                rowIs2D = tag == 0;
            }
        }
        cur.clear();
        int a0 = -1, color = 0;  // 0 white, 1 black
        if (!rowIs2D) {
            int pos = 0;
            while (pos < width) {
                int run;
                if (auto e = readRun(bits, color ? black : white, run)) return e;
                pos += run;
                cur.push_back(std::min(pos, width));
                color ^= 1;
            }
        } else {
            std::size_t i = 0;
            while (a0 < width) {
                // b1: the first changing element of the reference line right of a0 whose colour is the
                // opposite of a0's; changes at even places turn to black.
                while (i > 0 && ref[i - 1] > a0) --i;
                while (i < ref.size() && (ref[i] <= a0 || int(i % 2) != color)) ++i;
                const int b1 = i < ref.size() ? ref[i] : width;
                const int b2 = i + 1 < ref.size() ? ref[i + 1] : width;
                int mode = -100;
                if (bits.Peek(1) == 1)
                    mode = 0, bits.Skip(1);
                else if (bits.Peek(3) == 0b011)
                    mode = 1, bits.Skip(3);
                else if (bits.Peek(3) == 0b010)
                    mode = -1, bits.Skip(3);
                else if (bits.Peek(3) == 0b001)
                    mode = 100, bits.Skip(3);  // horizontal
                else if (bits.Peek(4) == 0b0001)
                    mode = 200, bits.Skip(4);  // pass
                else if (bits.Peek(6) == 0b000011)
                    mode = 2, bits.Skip(6);
                else if (bits.Peek(6) == 0b000010)
                    mode = -2, bits.Skip(6);
                else if (bits.Peek(7) == 0b0000011)
                    mode = 3, bits.Skip(7);
                else if (bits.Peek(7) == 0b0000010)
                    mode = -3, bits.Skip(7);
                else
                    return errors::New(bits.End() ? "ccitt: unexpected EOF" : "ccitt: invalid code");
                if (mode == 200) {
                    a0 = b2;
                } else if (mode == 100) {
                    int r1, r2;
                    if (auto e = readRun(bits, color ? black : white, r1)) return e;
                    if (auto e = readRun(bits, color ? white : black, r2)) return e;
                    const int start = std::max(a0, 0);
                    const int a1 = std::min(start + r1, width), a2 = std::min(a1 + r2, width);
                    cur.push_back(a1);
                    cur.push_back(a2);
                    a0 = a2;
                } else {
                    const int a1 = std::clamp(b1 + mode, 0, width);
                    if (a1 < a0) return errors::New("ccitt: invalid code");
                    cur.push_back(a1);
                    a0 = a1;
                    color ^= 1;
                }
            }
        }
        // Paint the black spans of the row.
        std::uint8_t* row = out.data() + rowBytes * std::size_t(y);
        for (std::size_t k = 0; k + 1 <= cur.size(); k += 2) {
            const int from = cur[k], to = k + 1 < cur.size() ? cur[k + 1] : width;
            for (int x = from; x < to; ++x) {
                const std::uint8_t bit = std::uint8_t(0x80 >> (x % 8));
                if (whiteIsZero)
                    row[x / 8] |= bit;
                else
                    row[x / 8] &= std::uint8_t(~bit);
            }
        }
        ref = cur;
        ref.push_back(width);
        ref.push_back(width);
    }
    return {};
}

}  // namespace tiff::internal
