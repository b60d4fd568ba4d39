// The steps of an exchange that the request cycle calls and that grow with the form's features:
// elements and fields, show-if logic, change data, additional values, the event-server job, payment.
// Their signatures are fixed here; what they do beyond the least the cycle needs lives with them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::internal {

// The running elements of a list of stored elements, for the lines.
errors::Result<std::vector<Element>> createElements(const Handler& h, const std::vector<std::int64_t>& lines,
                                                    const Elements& stored, std::int64_t contest,
                                                    const Element* parent, const std::vector<std::int64_t>& counters,
                                                    const Translation* translation, const DateTime& now,
                                                    std::string_view url, std::string_view idPrefix, bool changeMode);
// Whether the key proves the right to change the participant.
bool checkChangeKey(std::int64_t changeID, std::string_view key, std::string_view salt, std::string_view eventID);
// The stored records of the participants a change registration changes.
errors::Result<std::vector<VariantMap>> loadChangeData(const Handler& h, std::int64_t changeID);
// The records' token over their canonical JSON and the event.
std::string calcDataToken(const std::vector<VariantMap>& records, std::string_view eventID);
errors::Error addAdditionalValues(const Handler& h, Response& resp, const std::vector<std::int64_t>& lines,
                                  std::string_view url, const Translation* translation);
errors::Error checkInitialShowIfs(const Handler& h, Response& resp, const Translation* translation);
errors::Error checkShowIfs(const Handler& h, Response& resp, const Translation* translation);
errors::Error qelRequest(const Handler& h, Response& resp, const Translation* translation, bool testMode);
errors::Error setShowValues(const Handler& h, Response& resp, const Translation* translation);
errors::Error save(const Handler& h, Response& resp, const std::vector<VariantMap>& records,
                   const Translation* translation, bool testMode);
errors::Error doPaymentPage(const Handler& h, Response& resp, const reghandler::Request& req,
                            const Translation* translation, bool testMode);
// Whether the voucher can take the lines beside the uses this exchange already reserved for it.
errors::Result<bool> voucherValid(const Handler& h, const DateTime& now, std::int64_t blocked, std::int64_t lines,
                                  const eventmodel::Voucher& voucher);
// Whether an upload of the extension (lower case, no ".") and content type is one of the allowed types.
bool fileTypeAllowed(std::string_view extension, std::string_view contentType, const std::vector<std::string>& allowed);
errors::Error fillPaymentSelectorPage(const Handler& h, Response& resp, std::string_view dataToken,
                                      const std::vector<std::int64_t>& lines, const Translation* translation,
                                      std::string_view refusalReason, std::int64_t changeID);

}  // namespace tavro::event::registrations::reghandler::internal
