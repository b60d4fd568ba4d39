#include <zip.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "lib/excel/excel.h"
#include "lib/excel/internal/xlsx.h"

namespace lib::excel {

namespace errors = lib::log::errors;

namespace {

using internal::Limits;

constexpr std::uint64_t kMaxRow = 1048576;  // the format's own bounds
constexpr std::uint64_t kMaxCol = 16384;

errors::Error openFailed(std::string cause) { return internal::OpenFailed(std::move(cause)); }
errors::Error rowsFailed(std::string cause) {
    return errors::Wrap(errors::New(std::move(cause)), errors::Msg{"error reading rows"});
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The archive and the parts read from it, each counted as it is unpacked.
class Archive {
public:
    errors::Error Open(std::string_view bytes, const Limits& limits) {
        limits_ = limits;
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) return failed(&err);
        zip_.reset(zip_open_from_source(src, ZIP_RDONLY, &err));
        if (!zip_) {
            zip_source_free(src);
            return failed(&err);
        }
        const zip_int64_t entries = zip_get_num_entries(zip_.get(), 0);
        if (entries > limits_.maxEntries) {
            return openFailed("archive has " + std::to_string(entries) + " entries, more than " +
                              std::to_string(limits_.maxEntries));
        }
        return {};
    }

    // Reads the part (names compared without regard to case); found false when the archive lacks it.
    errors::Error Read(const std::string& name, std::string& out, bool& found) {
        out.clear();
        const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
        found = index >= 0;
        if (!found) return {};
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size > limits_.maxPartBytes) {
            return tooLarge(name);
        }
        std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
        if (!f) return errors::New(name + ": " + zip_strerror(zip_.get()));
        // The declared size is only a hint: what is counted is what comes out of the inflater.
        if ((st.valid & ZIP_STAT_SIZE) != 0) out.reserve(static_cast<std::size_t>(st.size));
        char buf[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) return errors::New(name + ": " + zip_file_strerror(f.get()));
            if (n == 0) break;
            if (out.size() + static_cast<std::uint64_t>(n) > limits_.maxPartBytes) {
                out.clear();
                out.shrink_to_fit();
                return tooLarge(name);
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    errors::Error failed(zip_error_t* err) {
        std::string text = zip_error_strerror(err);
        zip_error_fini(err);
        return openFailed("zip: " + text);
    }
    errors::Error tooLarge(const std::string& name) const {
        return errors::New(name + " unpacks to more than " + std::to_string(limits_.maxPartBytes >> 20) + " MiB");
    }

    Limits limits_;
    std::unique_ptr<zip_t, ZipCloser> zip_;
};

// Returns the part name a relationship target points to, from the folder of the part that holds it.
std::string resolveTarget(std::string_view folder, std::string_view target) {
    if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
    std::string path(folder);
    while (target.starts_with("../")) {
        target.remove_prefix(3);
        const auto slash = path.find_last_of('/', path.size() >= 2 ? path.size() - 2 : 0);
        path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    return path + std::string(target);
}

std::string folderOf(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Returns the concatenated <t> texts of a string item or inline string, phonetic runs left out.
std::string itemText(pugi::xml_node item) {
    if (const pugi::xml_node t = item.child("t")) return t.text().get();
    std::string out;
    for (pugi::xml_node r = item.child("r"); r; r = r.next_sibling("r")) out += r.child("t").text().get();
    return out;
}

errors::Error parse(pugi::xml_document& doc, std::string& text, const std::string& name) {
    const pugi::xml_parse_result r =
        doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!r) return errors::New(name + ": " + r.description() + " at offset " + std::to_string(r.offset));
    return {};
}

// The built-in number formats that show dates or times; 14 is the short date of the reader's pattern.
std::string_view builtinFormat(std::int64_t id) {
    switch (id) {
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "hh:mm";
        case 21: return "hh:mm:ss";
        case 22: return "m/d/yy hh:mm";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mmss.0";
        default: return {};
    }
}

// Returns the shortest text that reads back as the stored number; the stored text when it is none.
void appendNumber(std::string& out, std::string_view v) {
    double x = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(x)) {
        out.append(v);
        return;
    }
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, x);
    out.append(digits, r.ptr);
}

// Reads "AB12" into the column and row (from 1); false when it is no cell reference.
bool parseRef(const char* ref, std::uint64_t& col, std::uint64_t& row) {
    col = 0;
    row = 0;
    const char* p = ref;
    for (; *p >= 'A' && *p <= 'Z'; ++p) {
        col = col * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
        if (col > kMaxCol) return false;
    }
    if (p == ref) return false;
    for (; *p == '$'; ++p) {
    }
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        row = row * 10 + static_cast<std::uint64_t>(*p - '0');
        if (row > kMaxRow) return false;
    }
    return *p == 0 && p != digits && row > 0;
}

}  // namespace

namespace internal {

errors::Error OpenFailed(std::string cause) {
    return errors::Wrap(errors::New(std::move(cause)), errors::Msg{"could not open file"}, errors::ErrNo{400});
}

errors::Result<Matrix> ReadXlsx(std::string_view bytes, std::string_view shortDatePattern, const Limits& limits) {
    Archive zip;
    if (auto err = zip.Open(bytes, limits)) return std::unexpected(err);

    std::string text;
    bool found = false;
    // The workbook part, as the package relationships name it.
    std::string workbookPart = "xl/workbook.xml";
    if (auto err = zip.Read("_rels/.rels", text, found)) return std::unexpected(openFailed(err.Text()));
    if (found) {
        pugi::xml_document rels;
        if (auto err = parse(rels, text, "_rels/.rels")) return std::unexpected(openFailed(err.Text()));
        for (pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
            if (std::string_view(r.attribute("Type").value()).ends_with("/officeDocument")) {
                workbookPart = resolveTarget("", r.attribute("Target").value());
                break;
            }
        }
    }
    std::string workbookText;
    if (auto err = zip.Read(workbookPart, workbookText, found)) return std::unexpected(openFailed(err.Text()));
    if (!found) return std::unexpected(openFailed("no workbook part " + workbookPart));
    pugi::xml_document workbook;
    if (auto err = parse(workbook, workbookText, workbookPart)) return std::unexpected(openFailed(err.Text()));
    const pugi::xml_node wb = workbook.child("workbook");
    if (!wb) return std::unexpected(openFailed(workbookPart + ": no workbook element"));
    const pugi::xml_node firstSheet = wb.child("sheets").child("sheet");
    if (!firstSheet) return Matrix{};
    const bool date1904 = wb.child("workbookPr").attribute("date1904").as_bool();

    // The first sheet's part through the workbook's relationships.
    const std::string folder = folderOf(workbookPart);
    const std::string relsPart = folder + "_rels/" + workbookPart.substr(folder.size()) + ".rels";
    std::string rid;  // the relationship ID, whatever prefix its namespace has
    for (pugi::xml_attribute a : firstSheet.attributes()) {
        if (std::string_view(a.name()).ends_with(":id")) rid = a.value();
    }
    std::string sheetPart;
    if (auto err = zip.Read(relsPart, text, found)) return std::unexpected(openFailed(err.Text()));
    std::string stylesPart = folder + "styles.xml", stringsPart = folder + "sharedStrings.xml";
    if (found) {
        pugi::xml_document rels;
        if (auto err = parse(rels, text, relsPart)) return std::unexpected(openFailed(err.Text()));
        for (pugi::xml_node r : rels.child("Relationships").children("Relationship")) {
            const std::string_view type = r.attribute("Type").value();
            const std::string target = resolveTarget(folder, r.attribute("Target").value());
            if (rid == r.attribute("Id").value()) sheetPart = target;
            if (type.ends_with("/styles")) stylesPart = target;
            if (type.ends_with("/sharedStrings")) stringsPart = target;
        }
    }
    if (sheetPart.empty()) return std::unexpected(openFailed("no part for the first sheet"));

    // Shared strings.
    std::vector<std::string> shared;
    if (auto err = zip.Read(stringsPart, text, found)) return std::unexpected(openFailed(err.Text()));
    if (found) {
        pugi::xml_document doc;
        if (auto err = parse(doc, text, stringsPart)) return std::unexpected(openFailed(err.Text()));
        for (pugi::xml_node si : doc.child("sst").children("si")) shared.push_back(itemText(si));
    }

    // Per cell style, the date format it shows, empty for numbers.
    std::vector<std::string> styleDates;
    if (auto err = zip.Read(stylesPart, text, found)) return std::unexpected(openFailed(err.Text()));
    if (found) {
        pugi::xml_document doc;
        if (auto err = parse(doc, text, stylesPart)) return std::unexpected(openFailed(err.Text()));
        const pugi::xml_node ss = doc.child("styleSheet");
        std::vector<std::pair<std::int64_t, std::string>> custom;
        for (pugi::xml_node f : ss.child("numFmts").children("numFmt")) {
            custom.emplace_back(f.attribute("numFmtId").as_llong(), f.attribute("formatCode").value());
        }
        for (pugi::xml_node xf : ss.child("cellXfs").children("xf")) {
            const std::int64_t id = xf.attribute("numFmtId").as_llong();
            std::string format;
            for (const auto& [cid, code] : custom) {
                if (cid == id) format = code;
            }
            if (format.empty()) {
                format = id == 14 && !shortDatePattern.empty() ? std::string(shortDatePattern) : std::string(builtinFormat(id));
            }
            styleDates.push_back(IsDateFormat(format) ? format : std::string());
        }
    }

    // The sheet.
    std::string sheetText;
    if (auto err = zip.Read(sheetPart, sheetText, found)) return std::unexpected(rowsFailed(err.Text()));
    if (!found) return std::unexpected(rowsFailed("no sheet part " + sheetPart));
    pugi::xml_document sheet;
    if (auto err = parse(sheet, sheetText, sheetPart)) return std::unexpected(rowsFailed(err.Text()));
    const pugi::xml_node data = sheet.child("worksheet").child("sheetData");

    Matrix rows;
    std::uint64_t cells = 0;
    std::uint64_t rowNo = 0;
    std::string value;
    for (pugi::xml_node row = data.child("row"); row; row = row.next_sibling("row")) {
        const pugi::xml_attribute r = row.attribute("r");
        rowNo = r ? r.as_ullong() : rowNo + 1;
        if (rowNo == 0 || rowNo > kMaxRow) return std::unexpected(rowsFailed("row number " + std::string(r.value())));
        std::uint64_t colNo = 0;
        for (pugi::xml_node c = row.child("c"); c; c = c.next_sibling("c")) {
            if (const pugi::xml_attribute ref = c.attribute("r")) {
                std::uint64_t refRow = 0;
                if (!parseRef(ref.value(), colNo, refRow)) {
                    return std::unexpected(rowsFailed("cell reference " + std::string(ref.value())));
                }
            } else if (++colNo > kMaxCol) {
                return std::unexpected(rowsFailed("too many cells in row " + std::to_string(rowNo)));
            }
            value.clear();
            const std::string_view type = c.attribute("t").value();
            const pugi::xml_node v = c.child("v");
            if (type == "s") {
                const char* idx = v.text().get();
                std::size_t i = 0;
                const auto [end, ec] = std::from_chars(idx, idx + std::char_traits<char>::length(idx), i);
                if (ec != std::errc() || *end != 0 || i >= shared.size()) {
                    return std::unexpected(rowsFailed("shared string " + std::string(idx) + " does not exist"));
                }
                value = shared[i];
            } else if (type == "inlineStr") {
                value = itemText(c.child("is"));
            } else if (type == "b") {
                if (v) value = std::string_view(v.text().get()) == "1" ? "TRUE" : "FALSE";
            } else if (type.empty() || type == "n") {
                const std::string_view number = v.text().get();
                const std::size_t s = c.attribute("s").as_uint();
                if (!number.empty() && s < styleDates.size() && !styleDates[s].empty()) {
                    double serial = 0;
                    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), serial);
                    if (ec == std::errc() && std::isfinite(serial)) {
                        value = FormatSerialDate(date1904 ? serial + 1462 : serial, styleDates[s]);
                    } else {
                        value = number;
                    }
                } else {
                    appendNumber(value, number);
                }
            } else {
                value = v.text().get();  // formula strings, errors, ISO dates
            }
            if (value.empty()) continue;
            // Rows and cells before this one that hold nothing are empty texts.
            std::uint64_t grow = rows.size() < rowNo ? rowNo - rows.size() : 0;
            const std::size_t have = rowNo <= rows.size() ? rows[rowNo - 1].size() : 0;
            if (colNo > have) grow += colNo - have;
            cells += grow;
            if (cells > limits.maxCells) {
                return std::unexpected(rowsFailed("sheet has more than " + std::to_string(limits.maxCells) + " cells"));
            }
            if (rows.size() < rowNo) rows.resize(rowNo);
            auto& out = rows[rowNo - 1];
            if (out.size() < colNo) out.resize(colNo);
            out[colNo - 1] = std::move(value);
        }
    }
    return rows;
}

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Returns the civil date of days since 1970-01-01.
void civil(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

void pad(std::string& out, std::int64_t v, int width) {
    std::string digits = std::to_string(v);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first section of the format with literals and brackets removed, lower-cased.
std::string tokensOnly(std::string_view format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == ';') break;
        if (c == '"') {
            const auto end = format.find('"', i + 1);
            i = end == std::string_view::npos ? format.size() : end;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const auto end = format.find(']', i + 1);
            const std::string_view inner = format.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            // Elapsed times ([h], [mm], [ss]) are times; colours and locales are not.
            if (!inner.empty() && (lower(inner[0]) == 'h' || lower(inner[0]) == 'm' || lower(inner[0]) == 's') &&
                inner.find_first_not_of(inner[0]) == std::string_view::npos) {
                out += lower(inner[0]);
            }
            i = end == std::string_view::npos ? format.size() : end;
        } else {
            out += lower(c);
        }
    }
    return out;
}

}  // namespace

bool IsDateFormat(std::string_view format) {
    const std::string t = tokensOnly(format);
    if (t == "general") return false;
    return t.find_first_of("ymdhs") != std::string::npos;
}

std::string FormatSerialDate(double serial, std::string_view format) {
    // The spreadsheet counts a 29 February 1900 that never was: serials before it are one day later.
    if (serial < 61) serial += 1;
    double whole = std::floor(serial);
    std::int64_t seconds = std::llround((serial - whole) * 86400);
    if (seconds >= 86400) {
        seconds -= 86400;
        whole += 1;
    }
    const std::int64_t days = static_cast<std::int64_t>(whole) - 25569;  // 1899-12-30 to 1970-01-01
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civil(days, year, month, day);
    const std::int64_t weekday = ((days % 7) + 11) % 7;  // 1970-01-01 was a Thursday
    const std::int64_t hour = seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;

    std::string_view f = format;
    bool ampm = false;
    {
        const std::string t = tokensOnly(format);
        ampm = t.find("am/pm") != std::string::npos || t.find("a/p") != std::string::npos;
    }
    std::string out;
    char last = 0;  // the previous date or time token: 'h' makes a following m minutes
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        const char lc = lower(c);
        if (c == ';') break;
        if (c == '"') {
            const auto end = f.find('"', i + 1);
            out.append(f.substr(i + 1, (end == std::string_view::npos ? f.size() : end) - i - 1));
            i = end == std::string_view::npos ? f.size() : end + 1;
            continue;
        }
        if (c == '\\') {
            if (i + 1 < f.size()) out += f[i + 1];
            i += 2;
            continue;
        }
        if (c == '_') {
            out += ' ';
            i += 2;
            continue;
        }
        if (c == '*') {
            i += 2;
            continue;
        }
        if (c == '[') {
            const auto end = f.find(']', i);
            const std::string_view inner = f.substr(i + 1, end == std::string_view::npos ? 0 : end - i - 1);
            if (!inner.empty() && lower(inner[0]) == 'h') {
                pad(out, (static_cast<std::int64_t>(whole) - 1) * 24 + hour, static_cast<int>(inner.size()));
                last = 'h';
            }
            i = end == std::string_view::npos ? f.size() : end + 1;
            continue;
        }
        if (f.substr(i).size() >= 5 && tokensOnly(f.substr(i, 5)) == "am/pm") {
            out += hour < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (f.substr(i).size() >= 3 && tokensOnly(f.substr(i, 3)) == "a/p") {
            out += hour < 12 ? "A" : "P";
            i += 3;
            continue;
        }
        std::size_t n = 1;
        if (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 's') {
            while (i + n < f.size() && lower(f[i + n]) == lc) ++n;
        }
        switch (lc) {
            case 'y':
                if (n <= 2) pad(out, year % 100, 2);
                else pad(out, year, 4);
                last = 'y';
                break;
            case 'm': {
                // Minutes after hours, or before seconds (looking past separators).
                bool minutes = last == 'h';
                if (!minutes) {
                    for (std::size_t k = i + n; k < f.size(); ++k) {
                        const char x = lower(f[k]);
                        if (x == 's') {
                            minutes = true;
                            break;
                        }
                        if (x == 'y' || x == 'm' || x == 'd' || x == 'h') break;
                    }
                }
                if (minutes && n <= 2) {
                    pad(out, minute, static_cast<int>(n));
                } else if (n <= 2) {
                    pad(out, month, static_cast<int>(n));
                } else if (n == 3) {
                    out.append(kMonths[month - 1], 3);
                } else if (n == 5) {
                    out += kMonths[month - 1][0];
                } else {
                    out += kMonths[month - 1];
                }
                last = 'm';
                break;
            }
            case 'd':
                if (n <= 2) pad(out, day, static_cast<int>(n));
                else if (n == 3) out.append(kDays[weekday], 3);
                else out += kDays[weekday];
                last = 'd';
                break;
            case 'h': {
                std::int64_t h = hour;
                if (ampm) h = h % 12 == 0 ? 12 : h % 12;
                pad(out, h, static_cast<int>(std::min<std::size_t>(n, 2)));
                last = 'h';
                break;
            }
            case 's':
                pad(out, second, static_cast<int>(std::min<std::size_t>(n, 2)));
                last = 's';
                break;
            default:
                out += c;
        }
        i += n;
    }
    return out;
}

}  // namespace internal

errors::Result<Matrix> XlsxBytesToMatrix(std::string_view bytes, std::string_view shortDatePattern) {
    return internal::ReadXlsx(bytes, shortDatePattern, internal::Limits{});
}

errors::Result<Matrix> XlsxToMatrix(std::istream& stream, std::string_view shortDatePattern) {
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::unexpected(openFailed("the file could not be read"));
    return XlsxBytesToMatrix(bytes, shortDatePattern);
}

}  // namespace lib::excel
