// The stored definitions an event file carries, as the web server reads them: certificate layouts,
// list definitions, certificate sets and chat messages in the XML of older versions or in JSON, and
// e-mail templates. The first byte picks the reader, the rest is the stored text. Every text is read
// or refused with an error; what is read writes as JSON that reads back to the same JSON.
#include <string>

#include "eventmodel/certificateset/certificateset.h"
#include "eventmodel/history.h"
#include "eventmodel/record/record.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "lib/utf8/utf8.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/certificatesets/certificatesets.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/lists/lists.h"

namespace {

namespace record = eventmodel::record;

bool validUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = lib::utf8::ValidLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Reads the text, writes what was read as JSON, reads that and checks it writes the same. The JSON
// writer puts U+FFFD for each byte that is not UTF-8: for such a text the second JSON is compared with
// the third.
template <class Read>
void roundTrip(std::string_view text, Read read, const char* what) {
    auto first = read(text);
    if (!first) return;
    std::string json = record::ToJSON(*first);
    for (int pass = validUTF8(text) ? 1 : 0; pass < 2; ++pass) {
        auto again = read(json);
        fuzz::Check(again.has_value(), what, json);
        std::string next = record::ToJSON(*again);
        if (pass == 1) fuzz::Check(next == json, what, json + "\n" + next);
        json = std::move(next);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const std::string_view text = fuzz::Text(data + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            roundTrip(
                text, [](std::string_view t) { return tavro::event::certificates::Unmarshal(t, "Stored"); },
                "a certificate layout does not read back");
            break;
        case 1:
            roundTrip(
                text, [](std::string_view t) { return tavro::event::lists::Unmarshal(t, "Stored"); },
                "a list definition does not read back");
            break;
        case 2:
            roundTrip(
                text, [](std::string_view t) { return tavro::event::certificatesets::Unmarshal(t, "Stored"); },
                "a certificate set does not read back");
            break;
        case 3:
            roundTrip(
                text, [](std::string_view t) { return tavro::event::emailtemplates::Unmarshal(t); },
                "an e-mail template does not read back");
            break;
        default:
            roundTrip(
                text, [](std::string_view t) { return eventmodel::ReadChatMessages(t); },
                "chat messages do not read back");
            break;
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds = {
        std::string(1, '\0') +
            "<Certificate><CertificateName>Inside</CertificateName><PageSize>A4</PageSize><PageFormat>1</PageFormat>"
            "<Element><Type>1</Type><Data>Hi &amp; [Lastname]</Data><Page>2</Page></Element>"
            "<Element><Type>3</Type><Data><![CDATA[<b>x</b>]]></Data></Element></Certificate>",
        std::string(1, '\1') +
            "<ListName>Stored under another name</ListName><FontSize>12</FontSize><ColumnSpacing>150</ColumnSpacing>"
            "<Order1><Exp>  </Exp></Order1><Order2><Exp> Contest </Exp><G>1</G><P>2</P><S>0</S></Order2>"
            "<Filter1><Exp1> Contest </Exp1><Op>&gt;</Op><Exp2>0</Exp2></Filter1>"
            "<Field1><Exp>Bib</Exp></Field1><Field2><Exp>Lastname</Exp><A>7</A><Li>0</Li></Field2>"
            "<SelectorResults><ResultID>3</ResultID><ShowAs>Finish</ShowAs></SelectorResults>",
        std::string(1, '\2') +
            "<CertificateSet><Name>X</Name><FilterOnlyFinishers>false</FilterOnlyFinishers><TeamScore>2</TeamScore>"
            "</CertificateSet>",
        std::string(1, '\4') +
            "<msg><i>4</i><u>Anna &amp; Ben</u><d>2024-05-01T10:20:30+0200</d><m>start &lt;now&gt;</m></msg>"
            "<msg><i>5</i><u>Carl</u><m>ok</m></msg>",
    };
    // The JSON forms as the programs write them.
    tavro::event::certificates::Certificate layout;
    layout.Name = "Urkunde";
    layout.Elements.emplace(1);
    seeds.push_back(std::string(1, '\0') + record::ToJSON(layout));
    tavro::event::lists::List list;
    list.Name = "Results";
    list.Fields.emplace(1);
    list.Filters.emplace(1);
    list.Orders.emplace(1);
    seeds.push_back(std::string(1, '\1') + record::ToJSON(list));
    seeds.push_back(std::string(1, '\2') + record::ToJSON(eventmodel::certificateset::Starting()));
    tavro::event::emailtemplates::EmailTemplate mail;
    mail.Name = "Welcome";
    mail.Subject = "{de|en}";
    mail.Attachments.emplace();
    seeds.push_back(std::string(1, '\3') + record::ToJSON(mail));
    return seeds;
}
