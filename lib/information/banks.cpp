#include <algorithm>
#include <fstream>

#include "eventmodel/collate/collate.h"
#include "lib/information/information.h"
#include "lib/information/internal/bound.h"
#include "lib/information/internal/dbtext.h"
#include "lib/information/internal/text.h"

namespace lib::information {

namespace errors = lib::log::errors;
using namespace internal;

namespace {

constexpr std::size_t kMaxBankLine = 64 * 1024;

class BanksFileImpl final : public BanksSource {
public:
    explicit BanksFileImpl(std::string dir) : dir_(std::move(dir)) {}

    Result<std::vector<std::string>> GetBanks(std::string_view branchNo, std::int64_t country) override {
        auto text = ReadWholeFile(JoinPath(dir_, "Banks" + std::to_string(country) + ".csv"));
        if (!text) return std::unexpected(errors::Wrap(text.error()));
        std::vector<std::string> names;
        std::string_view rest(*text);
        while (!rest.empty()) {
            const auto nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            // An overlong line ends the reading; what was found so far is the answer.
            if (line.size() > kMaxBankLine) break;
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const auto f = SplitFields(line);
            if (f.size() >= 2 && f[0] == branchNo) names.emplace_back(f[1]);
        }
        if (auto collator = eventmodel::collate::Collator::ForLanguage("de"))
            std::stable_sort(names.begin(), names.end(),
                             [&](const auto& a, const auto& b) { return collator->Less(a, b); });
        return names;
    }

    Result<std::string> BICFromIBAN(std::string_view) override {
        return std::unexpected(errors::New("not supported yet"));
    }

private:
    std::string dir_;
};

class BanksDBImpl final : public BanksSource {
public:
    explicit BanksDBImpl(DB db) : db_(std::move(db)) {}

    Result<std::vector<std::string>> GetBanks(std::string_view branchNo, std::int64_t country) override {
        auto rows =
            QueryText(db_, "SELECT Name FROM banks WHERE BranchNo=? AND Country=?", {std::string(branchNo), country});
        if (!rows) return std::unexpected(rows.error());
        std::vector<std::string> names;
        for (const auto& r : rows->rows) names.push_back(r[0].value_or(""));
        return names;
    }

    Result<std::string> BICFromIBAN(std::string_view iban) override {
        if (iban.size() <= 14 || Upper(iban.substr(0, 2)) != "DE") return std::string();
        auto rows = QueryText(db_, "SELECT BIC FROM banks WHERE BranchNo=? AND Country=?",
                              {std::string(iban.substr(4, 8)), std::int64_t(276)});
        if (!rows) return std::unexpected(rows.error());
        if (rows->rows.empty()) return std::string();
        return rows->rows.front()[0].value_or("");
    }

private:
    DB db_;
};

}  // namespace

std::shared_ptr<BanksSource> NewBanksFile(std::string dir) { return std::make_shared<BanksFileImpl>(std::move(dir)); }
std::shared_ptr<BanksSource> NewBanksDB(DB db) { return std::make_shared<BanksDBImpl>(std::move(db)); }

Result<std::vector<std::string>> GetBanks(std::string_view branchNo, std::int64_t country) {
    auto bound = CurrentBound();
    if (!bound->banks) return std::unexpected(NotInitialized("banks"));
    return bound->banks->GetBanks(branchNo, country);
}

Result<std::string> BICFromIBAN(std::string_view iban) {
    auto bound = CurrentBound();
    if (!bound->banks) return std::unexpected(NotInitialized("banks"));
    return bound->banks->BICFromIBAN(iban);
}

}  // namespace lib::information
