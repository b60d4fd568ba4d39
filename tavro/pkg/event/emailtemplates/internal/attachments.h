// attachments: which attachments the e-mails of a preview run get, read from the run's answer rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/emailtemplate/emailtemplate.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::emailtemplates::internal {

using Row = lib::qelbase::qelclient::Data::Row;

// The attachment part of one preview run.
class AttachmentStep {
public:
    // grouped: messages of several records, where SendFor chooses the records.
    AttachmentStep(const eventmodel::emailtemplate::EmailTemplate& t, bool grouped,
                   lib::qelbase::qelclient::QELClient& qel);

    // Appends the fields the attachments read per record: filter, label and address expressions.
    void AddFields(std::vector<std::string>& fields);

    // Appends the attachments of row i to the message; first and closes place the row in its group.
    // The run's invoices are fetched once, for the participants of all rows, on the first need.
    lib::log::errors::Error Record(const std::vector<Row>& rows, std::size_t i, bool first, bool closes,
                                   eventmodel::emailtemplate::Preview& p);

    // Clears the once-per-group marks when a group's message is made.
    void EndGroup();

private:
    struct Slot {
        std::size_t filter = kNone, label = kNone, name = kNone;  // positions in the row
    };
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::string label(std::size_t index, const Row& row) const;
    lib::log::errors::Error lookupInvoices(const std::vector<Row>& rows);

    const eventmodel::emailtemplate::EmailTemplate& t_;
    bool grouped_;
    lib::qelbase::qelclient::QELClient& qel_;
    std::vector<Slot> slots_;
    std::vector<bool> passed_;  // SendFor "first matching" marks of the open group
    // Unsent invoices by participant: ID and number, in answer order; filled once per run.
    std::optional<std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::string>>>> invoices_;
};

}  // namespace tavro::event::emailtemplates::internal
