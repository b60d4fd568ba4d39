// The running elements and fields built from a stored form: one stored element gives zero, one or
// several running elements (one per line, one for all lines, one per block of lines), and each field
// element a running field with its control, options, default, test value, checks and actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/contest.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::internal {

// Element types built with more than their label, styles and children.
inline constexpr std::string_view kTypeField = "Field";
inline constexpr std::string_view kTypeFieldNonEditable = "FieldNonEditable";
inline constexpr std::string_view kTypeValue = "Value";
inline constexpr std::string_view kTypeHTML = "HTML";

using ContestList = std::shared_ptr<const std::vector<eventmodel::Contest>>;

// A running field and the label its element takes when its own label is empty.
struct BuiltField {
    reghandler::Field field;
    std::string defaultLabel;
};

// What stays the same while the elements of one form are built: the arguments of the build and the
// event data its fields read, each read once per build.
class FormBuild {
public:
    FormBuild(const Handler& h, std::int64_t contest, const Translation* translation, const DateTime& now,
              std::string_view url, bool changeMode);

    const Handler& h;
    const std::int64_t contest;  // the form's fixed contest, 0 = none
    const Translation* const translation;
    const std::string_view lang;
    const DateTime now;
    const std::string_view url;
    const bool changeMode;

    // Returns the text of an upper-case translation key ("" when missing).
    std::string_view text(std::string_view upperKey) const;
    // Return the event data the fields read, read on first use (a failed read is tried again).
    errors::Result<std::shared_ptr<const std::vector<eventmodel::CustomField>>> customFields();
    errors::Result<ContestList> contests();  // all active and inactive ones, or the fixed contest alone
    errors::Result<std::shared_ptr<const std::vector<eventmodel::AgeGroup>>> ageGroups();
    errors::Result<bool> agenderDisabled();
    errors::Result<std::int64_t> defaultCountry();
    // The field built before from the stored one (fields do not depend on the line); null when none.
    const BuiltField* builtBefore(const eventmodel::registration::Field* stored) const;
    void keep(const eventmodel::registration::Field* stored, const BuiltField& built);

private:
    std::unordered_map<const eventmodel::registration::Field*, BuiltField> built_;
    std::optional<std::shared_ptr<const std::vector<eventmodel::CustomField>>> customFields_;
    std::optional<ContestList> contests_;
    std::optional<std::shared_ptr<const std::vector<eventmodel::AgeGroup>>> ageGroups_;
    std::optional<bool> agenderDisabled_;
    std::optional<std::int64_t> defaultCountry_;
};

// Builds the running element of the stored one for the lines, counters outermost first, into e; the
// caller has checked that the element is switched on. A field that cannot be built fails the whole
// form, the error carrying the field "elementID".
errors::Error createElement(FormBuild& b, const eventmodel::registration::Element& stored,
                            std::vector<std::int64_t> lines, const Element* parent,
                            const std::vector<std::int64_t>& counters, std::string_view idPrefix, Element& e);

// Builds the running field of the stored one into f: a participant value known by name, else the
// event's custom field of that name; 422 for a name that is neither and for a special function that
// does not fit.
errors::Error createField(FormBuild& b, const eventmodel::registration::Field& stored, const Element* parent, Field& f,
                          std::string& defaultLabel);
// Returns createField for a single field.
errors::Result<BuiltField> createField(const Handler& h, const eventmodel::registration::Field& stored,
                                       std::int64_t contest, const Element* parent, const Translation* translation,
                                       const DateTime& now, std::string_view url, bool changeMode);

// The country proposed for country fields (ISO number, 0 = none) from the event's settings.
errors::Result<std::int64_t> defaultCountry(const Handler& h);

// The first value of the query parameter (exact name) of the address, "" when it is missing; none when
// the address does not read.
std::optional<std::string> queryParameter(std::string_view url, std::string_view name);

}  // namespace tavro::event::registrations::reghandler::internal
