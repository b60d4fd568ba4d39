// Format strings of the formatter: messages and log lines pass texts from files and users through it
// as arguments, and translations bring format strings of their own. Any format with any arguments is
// formatted; a format without "%" comes out as it is, and the two ways in give the same text.
#include <string>

#include "fuzz/fuzz.h"
#include "lib/gofmt/gofmt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto format = fuzz::Text(data, size);
    const std::string text(format);
    const std::string out = lib::gofmt::Sprintf(format, 42, -7, "a\"b\n\xff", 3.25, true, 'x', std::uint64_t{1} << 63,
                                                static_cast<const void*>(nullptr), text);
    std::string appended = "> ";
    lib::gofmt::Appendf(appended, format, 42, -7, "a\"b\n\xff", 3.25, true, 'x', std::uint64_t{1} << 63,
                        static_cast<const void*>(nullptr), text);
    fuzz::Check(appended.substr(2) == out, "Appendf and Sprintf differ", out);
    if (format.find('%') == std::string_view::npos) {
        fuzz::Check(lib::gofmt::Sprintf(format) == format, "a format without verbs changed", out);
    }
    (void)lib::gofmt::Quote(format);
    (void)lib::gofmt::RuneCount(format);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {"unknown field %q in %s (%d)",
            "%+v %#v %T",
            "%08.3f|%-8s|%x|%X|%o|%b",
            "%*d %.*s %[2]d",
            "%U %c %p %t",
            "%e %E %g %G",
            "100%% done",
            "%!",
            "%",
            "%5.2q %+q %#q",
            "plain text"};
}
