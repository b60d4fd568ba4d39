#include "lib/csv/csv.h"

#include <string>

namespace lib::csv {

namespace errors = lib::log::errors;

namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

// A strict reader over the whole text; pos is the next byte, line the 1-based line of it.
class Reader {
public:
    Reader(std::string_view text, char sep, std::size_t maxBytes) : t_(text), sep_(sep), maxBytes_(maxBytes) {}

    errors::Result<Rows> All(std::vector<std::size_t>* lines) {
        Rows rows;
        std::size_t want = 0;
        std::vector<std::string> rec;
        while (skipEmptyLines()) {
            const std::size_t recLine = line_;
            if (errors::Error err = record(rec)) return std::unexpected(std::move(err));
            const std::size_t before = rows.capacity();
            if (rows.size() == before) rows.reserve(before + before / 2 + 1);
            if (errors::Error err = count((rows.capacity() - before) * sizeof(rec)))
                return std::unexpected(std::move(err));
            if (rows.empty()) {
                want = rec.size();
            } else if (rec.size() != want) {
                return std::unexpected(
                    errors::New("record on line " + std::to_string(recLine) + ": wrong number of fields"));
            }
            rows.push_back(std::move(rec));
            if (lines) lines->push_back(recLine);
            rec = std::vector<std::string>();
            rec.reserve(want);
            if (errors::Error err = count(rec.capacity() * sizeof(std::string))) return std::unexpected(std::move(err));
        }
        return rows;
    }

private:
    bool atEnd() const { return pos_ >= t_.size(); }
    // Whether a line ends at pos: LF, CR LF, the end, or a CR that is the last byte.
    bool atLineEnd() const {
        if (atEnd()) return true;
        const char c = t_[pos_];
        if (c == '\n') return true;
        return c == '\r' && (pos_ + 1 == t_.size() || t_[pos_ + 1] == '\n');
    }
    // Steps over the line end at pos.
    void endLine() {
        if (!atEnd() && t_[pos_] == '\r') ++pos_;
        if (!atEnd() && t_[pos_] == '\n') {
            ++pos_;
            ++line_;
            lineStart_ = pos_;
        }
    }
    // Skips lines without any byte; returns whether a record follows.
    bool skipEmptyLines() {
        while (!atEnd() && atLineEnd()) endLine();
        return !atEnd();
    }
    errors::Error fail(std::size_t at, std::string_view what) const {
        return errors::New("parse error on line " + std::to_string(line_) + ", column " +
                           std::to_string(at - lineStart_ + 1) + ": " + std::string(what));
    }

    // Counts bytes the table takes; past the bound, its error.
    errors::Error count(std::size_t bytes) {
        used_ += bytes;
        if (used_ <= maxBytes_) return {};
        return errors::New("the table takes more than " + std::to_string(maxBytes_ >> 20) + " MiB", errors::ErrNo{413});
    }

    errors::Error record(std::vector<std::string>& rec) {
        for (;;) {
            if (!rec.empty()) {
                if (errors::Error err = count(TextHeapBytes(rec.back().size()))) return err;
            }
            const std::size_t before = rec.capacity();
            std::string& field = rec.emplace_back();
            if (errors::Error err = count((rec.capacity() - before) * sizeof(std::string))) return err;
            if (atEnd() || t_[pos_] != '"') {
                const std::size_t start = pos_;
                while (!atEnd()) {
                    const char c = t_[pos_];
                    if (c == sep_ || c == '\n') break;
                    if (c == '"') return fail(pos_, kBareQuote);
                    if (c == '\r' && atLineEnd()) break;
                    ++pos_;
                }
                field.assign(t_.data() + start, pos_ - start);
            } else {
                ++pos_;  // the opening quote
                for (;;) {
                    if (atEnd()) return fail(pos_, kQuote);
                    const char c = t_[pos_];
                    if (c == '"') {
                        ++pos_;
                        if (!atEnd() && t_[pos_] == '"') {
                            field.push_back('"');
                            ++pos_;
                            continue;
                        }
                        if (!atEnd() && t_[pos_] == sep_) break;
                        if (atLineEnd()) break;
                        return fail(pos_, kQuote);
                    }
                    if (c == '\n' || (c == '\r' && pos_ + 1 < t_.size() && t_[pos_ + 1] == '\n')) {
                        field.push_back('\n');
                        endLine();
                        continue;
                    }
                    // A run of plain bytes at once.
                    const std::size_t start = pos_;
                    while (pos_ < t_.size() && t_[pos_] != '"' && t_[pos_] != '\n' && t_[pos_] != '\r') ++pos_;
                    if (pos_ == start) ++pos_;  // a lone CR
                    field.append(t_.data() + start, pos_ - start);
                }
            }
            if (!atEnd() && t_[pos_] == sep_) {
                ++pos_;
                continue;
            }
            endLine();
            return count(TextHeapBytes(field.size()));
        }
    }

    std::string_view t_;
    char sep_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t lineStart_ = 0;
    std::size_t maxBytes_;
    std::size_t used_ = 0;
};

// Whether the text begins with a character that Unicode calls white space.
bool startsWithSpace(std::string_view s) {
    if (s.empty()) return false;
    const auto b = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    switch (b(0)) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return true;
        case 0xC2:
            return b(1) == 0x85 || b(1) == 0xA0;
        case 0xE1:
            return b(1) == 0x9A && b(2) == 0x80;
        case 0xE2:
            if (b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
            return b(1) == 0x81 && b(2) == 0x9F;
        case 0xE3:
            return b(1) == 0x80 && b(2) == 0x80;
        default:
            return false;
    }
}

}  // namespace

errors::Result<Rows> Read(std::string_view text, char separator, std::size_t maxBytes,
                          std::vector<std::size_t>* lines) {
    if (lines) lines->clear();
    return Reader(text, separator, maxBytes).All(lines);
}

bool NeedsQuotes(std::string_view field, char separator) {
    for (const char c : field) {
        if (c == separator || c == '"' || c == '\r' || c == '\n') return true;
    }
    return startsWithSpace(field);
}

Writer::Writer(char separator, Sink sink, std::size_t bufferSize)
    : sep_(separator), sink_(std::move(sink)), cap_(bufferSize == 0 ? 1 : bufferSize) {
    buf_.reserve(cap_);
}

void Writer::put(std::string_view s) {
    while (!s.empty()) {
        if (buf_.size() == cap_) spill();
        const std::size_t n = std::min(s.size(), cap_ - buf_.size());
        buf_.append(s.data(), n);
        s.remove_prefix(n);
    }
}

void Writer::spill() {
    if (!failed_ && !buf_.empty() && !sink_(buf_)) failed_ = true;
    buf_.clear();
}

void Writer::Field(std::string_view field) {
    if (rowStarted_) put(sep_);
    rowStarted_ = true;
    if (!NeedsQuotes(field, sep_)) {
        put(field);
        return;
    }
    put('"');
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '"') {
            put("\"\"");
        } else if (c == '\r') {
            if (i + 1 < field.size() && field[i + 1] == '\n') ++i;
            put("\r\n");
        } else if (c == '\n') {
            put("\r\n");
        } else {
            put(c);
        }
    }
    put('"');
}

void Writer::EndRow() {
    put("\r\n");
    rowStarted_ = false;
}

void Writer::Row(const std::vector<std::string>& fields) {
    for (const auto& f : fields) Field(f);
    EndRow();
}

void Writer::Raw(std::string_view bytes) { put(bytes); }

bool Writer::Flush() {
    spill();
    return !failed_;
}

}  // namespace lib::csv
