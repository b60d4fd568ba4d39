// docprinter: the computer's printers through the print system's commands: `lpstat -e` lists the
// printers, `lpstat -d` names the default one, `lp` prints a file. The commands run directly, without
// a shell, and only one document prints at a time in the whole process.
//
//   auto name = docprinter::GetDefault();                   // "Office", or why there is none
//   auto err = docprinter::New(*name).PrintDoc("/tmp/c.pdf", 2, 1, 0);
//   // runs: lp -d Office -o page-ranges=1-2 -o fit-to-page /tmp/c.pdf
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"

namespace timing::lib::docprinter {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// Returns the printer names that `lpstat -e` lists (lines trimmed, empty ones dropped), in its order.
Result<std::vector<std::string>> GetPrinters();
// Returns the default printer that `lpstat -d` names, when the printer list has it: "no default printer
// configured" when no line names one, "no default printer found" when the list lacks it.
Result<std::string> GetDefault();

class Printer {
public:
    explicit Printer(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

    // Prints the file on this printer (the system's default when the name is empty): pages 1 to
    // toPage (all for 0; a negative value is refused), fitted to the page when pageScaling or
    // autoRotate is not 0. "file not found: <path>" when there is no such file; nothing runs then.
    Error PrintDoc(const std::string& path, int toPage, int pageScaling, int autoRotate) const;

private:
    std::string name_;
};

// Returns the printer of the name.
inline Printer New(std::string name) { return Printer(std::move(name)); }

}  // namespace timing::lib::docprinter
