// newfile: the default content of a new, empty event (settings, age groups, contests, entry fees,
// timing, rankings, certificates, lists, forms, website). The new-event feature of the event connection
// implements Command; until it does, connections have none and the callers answer 501.
//
//   if (auto err = conn.NewFile->Configure(1, "City Run", day, 276, 0, 0, *translation)) return err;
#pragma once

#include <cstdint>
#include <string_view>

#include "eventmodel/date/date.h"
#include "lib/log/errors/errors.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::newfile {

class Command {
public:
    virtual ~Command() = default;
    // Writes the defaults of the event type in order; the first failing step ends it, what was written
    // stays. Texts come from the translation.
    virtual lib::log::errors::Error Configure(std::int64_t eventType, std::string_view name, eventmodel::date::Date date,
                                              std::int64_t country, std::int64_t mode, std::int64_t laps,
                                              const translator::Translation& translation) = 0;
};

}  // namespace tavro::event::newfile
