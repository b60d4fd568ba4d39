#include <zip.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "lib/csv/csv.h"
#include "lib/excel/excel.h"
#include "lib/excel/internal/xlsx.h"
#include "lib/excel/internal/xmlstream.h"

namespace lib::excel {

namespace errors = lib::log::errors;

namespace {

using internal::Limits;

errors::Error openFailed(std::string cause) { return internal::OpenFailed(std::move(cause)); }
// The sheet's faults are the upload's, as the other parts' are.
errors::Error rowsFailed(std::string cause) {
    return errors::Wrap(errors::New(std::move(cause)), errors::Msg{"error reading rows"}, errors::ErrNo{400});
}
// A limit's error keeps its own words and code (413); others get the step's.
errors::Error orLimit(errors::Error err, errors::Error (*step)(std::string)) {
    if (errors::No(err) == 413) return err;
    return step(err.Text());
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

    // Hands the part to the sink in the pieces it unpacks to, at most `most` bytes in all (names
    // compared without regard to case); found false when the archive lacks it.
    errors::Error Stream(const std::string& name, std::uint64_t most, bool& found,
                         const std::function<errors::Error(std::string_view)>& sink) {
        const zip_int64_t index = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
        found = index >= 0;
        if (!found) return {};
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
            st.size > most) {
            return tooLarge(name, most);
        }
        std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0));
        if (!f) return errors::New(name + ": " + zip_strerror(zip_.get()));
        // The declared size is only a hint: what is counted is what comes out of the inflater.
        std::uint64_t total = 0;
        char buf[64 * 1024];
        for (;;) {
            const zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) return errors::New(name + ": " + zip_file_strerror(f.get()));
            if (n == 0) return {};
            total += static_cast<std::uint64_t>(n);
            if (total > most) return tooLarge(name, most);
            if (auto err = sink(std::string_view(buf, static_cast<std::size_t>(n)))) return err;
        }
    }

    // Reads one of the small parts whole (the relationships, the workbook).
    errors::Error Read(const std::string& name, std::string& out, bool& found) {
        out.clear();
        auto err =
            Stream(name, std::min(limits_.maxPartBytes, limits_.maxSmallPartBytes), found, [&](std::string_view piece) {
                out.append(piece);
                return errors::Error();
            });
        if (err) std::string().swap(out);
        return err;
    }

    // Streams a part's XML to the handler, up to the bound on unpacked parts.
    errors::Error Parse(const std::string& name, internal::XMLHandler& handler, bool& found) {
        internal::XMLStream xml(handler);
        auto err = Stream(name, limits_.maxPartBytes, found,
                          [&](std::string_view piece) { return xml.Feed(piece, false, name); });
        if (err || !found) return err;
        return xml.Feed({}, true, name);
    }

private:
    errors::Error failed(zip_error_t* err) {
        std::string text = zip_error_strerror(err);
        zip_error_fini(err);
        return openFailed("zip: " + text);
    }
    static errors::Error tooLarge(const std::string& name, std::uint64_t most) {
        return errors::New(name + " unpacks to more than " + internal::MiB(most), errors::ErrNo{413});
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

errors::Error parse(pugi::xml_document& doc, std::string& text, const std::string& name) {
    const pugi::xml_parse_result r =
        doc.load_buffer_inplace(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!r) return errors::New(name + ": " + r.description() + " at offset " + std::to_string(r.offset));
    return {};
}

}  // namespace

namespace internal {

errors::Error OpenFailed(std::string cause) {
    return errors::Wrap(errors::New(std::move(cause)), errors::Msg{"could not open file"}, errors::ErrNo{400});
}

std::string MiB(std::uint64_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

errors::Result<Matrix> ReadXlsx(std::string_view bytes, std::string_view shortDatePattern, const Limits& limits) {
    Archive zip;
    if (auto err = zip.Open(bytes, limits)) return std::unexpected(err);

    std::string text;
    bool found = false;
    // The workbook part, as the package relationships name it.
    std::string workbookPart = "xl/workbook.xml";
    if (auto err = zip.Read("_rels/.rels", text, found)) return std::unexpected(orLimit(err, openFailed));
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
    if (auto err = zip.Read(workbookPart, workbookText, found)) return std::unexpected(orLimit(err, openFailed));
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
    if (auto err = zip.Read(relsPart, text, found)) return std::unexpected(orLimit(err, openFailed));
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
    std::string().swap(text);
    std::string().swap(workbookText);

    // The large parts stream by; what they leave counts against one bound.
    internal::Budget budget(limits.maxBytes);
    internal::SharedStrings shared(budget);
    if (auto err = zip.Parse(stringsPart, shared, found)) return std::unexpected(orLimit(err, openFailed));
    internal::StyleDates styles(budget, shortDatePattern);
    if (auto err = zip.Parse(stylesPart, styles, found)) return std::unexpected(orLimit(err, openFailed));
    const std::vector<std::string> styleDates = styles.Take();

    internal::SheetRows sheet(shared.strings, styleDates, date1904, limits, budget);
    if (auto err = zip.Parse(sheetPart, sheet, found)) return std::unexpected(orLimit(err, rowsFailed));
    if (!found) return std::unexpected(rowsFailed("no sheet part " + sheetPart));
    return std::move(sheet.rows);
}

}  // namespace internal

errors::Error TableTooLarge(std::uint64_t limit) {
    return errors::New("the spreadsheet takes more than " + internal::MiB(limit), errors::ErrNo{413});
}

errors::Result<Matrix> XlsxBytesToMatrix(std::string_view bytes, std::string_view shortDatePattern) {
    return internal::ReadXlsx(bytes, shortDatePattern, internal::Limits{});
}

errors::Result<Matrix> XlsxToMatrix(std::istream& stream, std::string_view shortDatePattern) {
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::unexpected(openFailed("the file could not be read"));
    return XlsxBytesToMatrix(bytes, shortDatePattern);
}

}  // namespace lib::excel
