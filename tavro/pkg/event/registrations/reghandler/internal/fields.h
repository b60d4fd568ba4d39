// The running elements and fields built from a stored form: one stored element gives zero, one or
// several running elements (one per line, one for all lines, one per block of lines), and each field
// element a running field with its control, options, default, test value, checks and actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::internal {

// Element types built with more than their label, styles and children.
inline constexpr std::string_view kTypeField = "Field";
inline constexpr std::string_view kTypeFieldNonEditable = "FieldNonEditable";
inline constexpr std::string_view kTypeValue = "Value";
inline constexpr std::string_view kTypeHTML = "HTML";

// One running element for the lines, counters outermost first; none when the element is switched off at
// now. A field that cannot be built fails the whole form, the error carrying the field "elementID".
errors::Result<std::optional<Element>> createElement(const Handler& h, const eventmodel::registration::Element& stored,
                                                     std::vector<std::int64_t> lines, std::int64_t contest,
                                                     const Element* parent, const std::vector<std::int64_t>& counters,
                                                     const Translation* translation, const DateTime& now,
                                                     std::string_view url, std::string_view idPrefix, bool changeMode);

// A running field and the label its element takes when its own label is empty.
struct BuiltField {
    reghandler::Field field;
    std::string defaultLabel;
};

// The running field of the stored one: a participant value known by name, else the event's custom field
// of that name; 422 for a name that is neither and for a special function that does not fit.
errors::Result<BuiltField> createField(const Handler& h, const eventmodel::registration::Field& stored,
                                       std::int64_t contest, const Element* parent, const Translation* translation,
                                       const DateTime& now, std::string_view url, bool changeMode);

// The country proposed for country fields (ISO number, 0 = none) from the event's settings.
errors::Result<std::int64_t> defaultCountry(const Handler& h);

// The first value of the query parameter (exact name) of the address, "" when it is missing; none when
// the address does not read.
std::optional<std::string> queryParameter(std::string_view url, std::string_view name);

}  // namespace tavro::event::registrations::reghandler::internal
