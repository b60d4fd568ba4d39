// methods: the steps every sub-API method shares: read an answer whole, decode it as JSON into a
// record or a list of records, and the cached read (counter first, then the cache, then the server;
// the answer is stored under the counter read first).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "eventmodel/record/texts.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/cache/cache.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelclient::internal {

namespace errors = lib::log::errors;

// Returns the whole body of the answer, or its error, or the read failure.
errors::Result<std::string> ReadText(lib::qelbase::qelconn::Answer a);
using eventmodel::record::TextsJSON;
// Returns the answer's error; its body is read and dropped.
errors::Error Done(lib::qelbase::qelconn::Answer a);
// Returns the text as a decimal integer (an optional sign, digits, nothing else), else an error
// naming the text.
errors::Result<std::int64_t> ParseInt(std::string_view text);
// Returns the answer's body read as a decimal integer.
errors::Result<std::int64_t> ReadInt(lib::qelbase::qelconn::Answer a);
// Returns the answer's body read as a JSON list of integers (null gives none).
errors::Result<std::vector<std::int64_t>> ReadIDs(lib::qelbase::qelconn::Answer a);
// Returns the pieces of the text between CR LF pairs, the empty ones and a last empty one included.
std::vector<std::string_view> SplitCRLF(std::string_view text);
// Returns the answer's body read as a JSON boolean.
errors::Result<bool> ReadBool(lib::qelbase::qelconn::Answer a);

// Returns the record decoded from the answer's body.
template <class T>
errors::Result<T> ReadRecord(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    return eventmodel::record::FromJSON<T>(*text);
}

// Returns the list of records decoded from the answer's body (null gives none).
template <class T>
errors::Result<std::vector<T>> ReadList(lib::qelbase::qelconn::Answer a) {
    auto text = ReadText(std::move(a));
    if (!text) return std::unexpected(text.error());
    return eventmodel::record::ListFromJSON<T>(*text);
}

// Returns the value of prefix and key cached under the settings counter, else fetch() (a
// Result<T>), which is then stored under the counter read before it ran. Failures are not stored.
template <class T, class Fetch>
errors::Result<std::shared_ptr<const T>> CachedRead(cache::Cache& c, std::string_view prefix, std::string_view key,
                                                    Fetch fetch) {
    const std::int64_t mid = c.ModJobIDSettings();
    if (auto hit = c.Get<T>(prefix, key, mid)) return hit;
    errors::Result<T> fetched = fetch();
    if (!fetched) return std::unexpected(fetched.error());
    auto value = std::make_shared<const T>(std::move(*fetched));
    c.Add(prefix, key, value, mid);
    return value;
}

}  // namespace lib::qelbase::qelclient::internal
