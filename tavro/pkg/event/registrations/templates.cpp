#include <initializer_list>

#include "tavro/pkg/event/registrations/internal/keys.h"
#include "tavro/pkg/event/registrations/registrations.h"

namespace tavro::event::registrations {

namespace registration = eventmodel::registration;

namespace {

// Builds the elements of a template; every element is enabled and unnumbered.
struct Builder {
    const tavro::translator::Translation* lang;

    std::string text(std::string_view key) const { return lang ? lang->GetItem(key) : std::string(); }

    static Element make(std::string type, std::int64_t common) {
        return Element{.Type = std::move(type), .Enabled = true, .Common = common};
    }
    // A "Field" or "Value" element for the participant field.
    static Element field(std::string type, std::string name, std::int64_t mandatory = 0, std::int64_t common = 0,
                         std::string control = {}) {
        Element e = make(std::move(type), common);
        e.Field =
            registration::Field{.Name = std::move(name), .ControlType = std::move(control), .Mandatory = mandatory};
        return e;
    }
    static Element styled(Element e, std::string attribute, std::string value) {
        e.Styles = std::vector<registration::Style>{{std::move(attribute), std::move(value)}};
        return e;
    }
    static Element box(std::string type, std::string label, std::vector<Element> children, std::int64_t common = 0) {
        Element e = make(std::move(type), common);
        e.Label = std::move(label);
        e.Children = std::move(children);
        return e;
    }
    Element bold(std::string_view key, std::vector<Element> children, std::int64_t common = 0) const {
        return styled(box("Box", text(key), std::move(children), common), "font-weight", "bold");
    }
    Element label(std::string type, std::string label, std::int64_t common = 0) const {
        Element e = make(std::move(type), common);
        e.Label = std::move(label);
        return e;
    }
    // The address box of both templates: street, a table of ZIP (30 % wide) and city, country.
    Element address(std::int64_t common) const {
        return box(
            "Box", text("REGISTRATION_TEMPLATE4"),
            {field("Field", "Street", 0, common),
             box("Table", "",
                 {styled(field("Field", "ZIP", 0, common), "width", "30%"), field("Field", "City", 0, common)}, common),
             field("Field", "Country", 0, common)},
            common);
    }
    // The overview of the entered values on the second page.
    Element overview() const {
        std::vector<Element> values;
        for (const char* name : {"LastName", "FirstName", "DateOfBirth", "Sex", "Nation", "Club", "Contest", "Email"})
            values.push_back(field("Value", name));
        return bold("REGISTRATION_TEMPLATE7", std::move(values));
    }
    registration::Step step(std::string_view titleKey, std::vector<Element> elements) const {
        return {.Title = text(titleKey), .Enabled = true, .Elements = std::move(elements)};
    }
};

std::vector<Element> singlePage1(const Builder& b) {
    return {
        Builder::box("Box", "",
                     {Builder::field("Field", "LastName", 1), Builder::field("Field", "FirstName", 1),
                      Builder::field("Field", "DateOfBirth", 1), Builder::field("Field", "Sex", 1, 0, "dropdown"),
                      Builder::field("Field", "Nation", 1)}),
        b.address(0),
        Builder::field("Field", "Club"),
        Builder::field("Field", "Contest", 1),
        Builder::field("Field", "Email", 1, 1),
    };
}

std::vector<Element> singlePage2(const Builder& b) {
    return {
        b.bold("REGISTRATION_TEMPLATE5", {b.label("Text", b.text("REGISTRATION_TEMPLATE6"))}),
        b.overview(),
        b.bold("REGISTRATION_TEMPLATE8", {Builder::make("EntryFees", 0)}),
    };
}

std::vector<Element> groupPage1(const Builder& b) {
    return {
        Builder::field("Field", "Club", 0, 1),
        b.address(1),
        Builder::box(
            "Box", "",
            {b.label("Text", b.text("REGISTRATION_TEMPLATE10") + " {n}"), Builder::field("Field", "LastName", 1),
             Builder::field("Field", "FirstName", 1), Builder::field("Field", "DateOfBirth", 1),
             Builder::field("Field", "Sex", 1, 0, "dropdown"), Builder::field("Field", "Nation", 1),
             Builder::field("Field", "Contest", 1), Builder::field("Field", "Email", 1)}),
    };
}

std::vector<Element> groupPage2(const Builder& b) {
    return {
        b.bold("REGISTRATION_TEMPLATE5", {b.label("Text", b.text("REGISTRATION_TEMPLATE6"), 1)}, 1),
        b.overview(),
        b.bold("REGISTRATION_TEMPLATE8", {Builder::make("EntryFees", 1)}, 1),
    };
}

}  // namespace

errors::Result<Registration> NewRegistration(std::string_view name, bool group, const TranslationPtr& translation) {
    const Builder b{translation.get()};
    Registration r{
        .Name = std::string(name),
        .Title = std::string(name),
        .Enabled = false,
        .EnabledFrom = eventmodel::datetime::New(1900, 1, 1, 0, 0, 0),
        .EnabledTo = eventmodel::datetime::New(2100, 12, 31, 23, 59, 59),
        .CheckSex = true,
        .CheckDuplicate = true,
        .OnlinePayment = false,
        .Confirmation = {.Title = b.text("REGISTRATION_TEMPLATE3"),
                         .Expression = "<p style=\"text-align: center;\">" + b.text("REGISTRATION_TEMPLATE9") + "</p>"},
    };
    if (auto err = internal::RenewKeys(r)) return std::unexpected(err);
    if (group) {
        r.Type = std::string(registration::kTypeGroup);
        r.GroupMin = 1;
        r.GroupMax = 0;
        r.GroupDefault = 3;
        r.GroupInc = 3;
        r.Steps = std::vector<registration::Step>{b.step("REGISTRATION_TEMPLATE1", groupPage1(b)),
                                                  b.step("REGISTRATION_TEMPLATE2", groupPage2(b))};
    } else {
        // Without its Type a form of the template would answer 422 until the user set it.
        r.Type = std::string(registration::kTypeSingle);
        r.Steps = std::vector<registration::Step>{b.step("REGISTRATION_TEMPLATE1", singlePage1(b)),
                                                  b.step("REGISTRATION_TEMPLATE2", singlePage2(b))};
    }
    return r;
}

}  // namespace tavro::event::registrations
