// The JSON forms of the screen records: every key written, but an edit field's empty Format and Error;
// the working fields (lower-case names) never.
#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"

namespace tavro::event::kiosks::kioskhandler {

using record::F;
static constexpr record::FieldOptions kOmit{.omitEmpty = true};

const record::Table& JSONTable(const kioskhandler::Request*) {
    using T = kioskhandler::Request;
    static constexpr record::Field kFields[] = {F<&T::PartID>("PartID"), F<&T::Step>("Step"),
                                                F<&T::ServerConn>("ServerConn"), F<&T::Data>("Data")};
    static constexpr record::Table kTable{"Request", kFields};
    return kTable;
}

const record::Table& JSONTable(const SelectValue*) {
    using T = SelectValue;
    static constexpr record::Field kFields[] = {F<&T::Value>("Value"), F<&T::Label>("Label")};
    static constexpr record::Table kTable{"SelectValue", kFields};
    return kTable;
}

const record::Table& JSONTable(const EditField*) {
    using T = EditField;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),          F<&T::Label>("Label"),         F<&T::Field>("Field"),
        F<&T::Special>("Special"),    F<&T::Mandatory>("Mandatory"), F<&T::Placeholder>("Placeholder"),
        F<&T::MinLen>("MinLen"),      F<&T::MaxLen>("MaxLen"),       F<&T::Format>("Format", kOmit),
        F<&T::Values>("Values"),      F<&T::Value>("Value"),         F<&T::EventTools>("EventTools"),
        F<&T::Error>("Error", kOmit),
    };
    static constexpr record::Table kTable{"EditField", kFields};
    return kTable;
}

const record::Table& JSONTable(const kioskhandler::Step*) {
    using T = kioskhandler::Step;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type"),
        F<&T::Label>("Label"),
        F<&T::Title>("Title"),
        F<&T::Text>("Text"),
        F<&T::Hide>("Hide"),
        F<&T::SearchFields>("SearchFields"),
        F<&T::DisplayFields>("DisplayFields"),
        F<&T::EditFields>("EditFields"),
        F<&T::Settings>("Settings"),
    };
    static constexpr record::Table kTable{"Step", kFields};
    return kTable;
}

const record::Table& JSONTable(const PrintAction*) {
    using T = PrintAction;
    static constexpr record::Field kFields[] = {F<&T::Data>("Data"), F<&T::Printer>("Printer"), F<&T::Name>("Name"),
                                                F<&T::AutoRotate>("AutoRotate")};
    static constexpr record::Table kTable{"PrintAction", kFields};
    return kTable;
}

const record::Table& JSONTable(const Response*) {
    using T = Response;
    static constexpr record::Field kFields[] = {
        F<&T::EventName>("EventName"),
        F<&T::EventCurrency>("EventCurrency"),
        F<&T::SpecialDateFormat>("SpecialDateFormat"),
        F<&T::AutoFinish>("AutoFinish"),
        F<&T::CSS>("CSS"),
        F<&T::Title>("Title"),
        F<&T::Steps>("Steps"),
        F<&T::CurrStep>("CurrStep"),
        F<&T::PrintActions>("PrintActions"),
    };
    static constexpr record::Table kTable{"Response", kFields};
    return kTable;
}

errors::Result<kioskhandler::Request> DecodeRequest(std::string_view json) {
    kioskhandler::Request req;
    if (auto r = record::ReadJSON(json, req); !r) {
        return std::unexpected(errors::New("invalid request: " + r.error().Text(), errors::ErrNo{400}));
    }
    return req;
}

std::string EncodeRequest(const kioskhandler::Request& req) { return record::ToJSON(req); }

void AppendResponse(std::string& out, const Response& resp) { record::AppendJSON(out, resp); }

std::string EncodeResponse(const Response& resp) {
    std::string out;
    AppendResponse(out, resp);
    return out;
}

}  // namespace tavro::event::kiosks::kioskhandler
