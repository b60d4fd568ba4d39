#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/aggregates.h"

#include <memory>

namespace qelserver::events::engine::fields::functions {

std::vector<FunctionPtr> NewBuiltins(const BuiltinRefs& refs) {
    // The functions that hold nothing are one value for every event.
    static const std::vector<FunctionPtr> stateless{
        std::make_shared<FuncIf>(),
        std::make_shared<FuncSwitch>(),
        std::make_shared<FuncChoose>(),
        std::make_shared<FuncFirst>(),
        std::make_shared<FuncLast>(),
        std::make_shared<FuncMin>(),
        std::make_shared<FuncMax>(),
        std::make_shared<FuncNz>(),
        std::make_shared<FuncAbs>(),
        std::make_shared<FuncInt>(),
        std::make_shared<FuncRound>(),
        std::make_shared<FuncSqrt>(),
        std::make_shared<FuncVal>(),
        std::make_shared<FuncInRange>(),
        std::make_shared<FuncQuersumme>(),
        std::make_shared<FuncCrc7>(),
        std::make_shared<FuncMd5>(),
        std::make_shared<FuncAsc>(),
        std::make_shared<FuncChr>(),
        // texts
        std::make_shared<FuncText>(),
        std::make_shared<FuncLeft>(),
        std::make_shared<FuncRight>(),
        std::make_shared<FuncMid>(),
        std::make_shared<FuncLen>(),
        std::make_shared<FuncLcase>(),
        std::make_shared<FuncUcase>(),
        std::make_shared<FuncTrim>(),
        std::make_shared<FuncInstr>(),
        std::make_shared<FuncInstr2>(),
        std::make_shared<FuncSearch>(),
        std::make_shared<FuncReplace>(),
        std::make_shared<FuncSplitString>(),
        std::make_shared<FuncString>(),
        std::make_shared<FuncStringCount>(),
        std::make_shared<FuncReduceChars>(),
        std::make_shared<FuncRemoveAccents>(),
        // text tests and matching
        std::make_shared<FuncIsAlpha>(),
        std::make_shared<FuncIsNumeric>(),
        std::make_shared<FuncIsUcicode>(),
        std::make_shared<FuncIsUciID>(),
        std::make_shared<FuncIsValidEmail>(),
        std::make_shared<FuncMatch>(),
        std::make_shared<FuncSimilarity>(),
        std::make_shared<FuncCorrectSpelling>(),
        std::make_shared<FuncUCISort>(),
        std::make_shared<FuncURLEncode>(),
        std::make_shared<FuncTranslate>(),
        // number words
        std::make_shared<FuncNumberToWords>(),
        std::make_shared<FuncZahlInWort>(),
        std::make_shared<FuncOrdinal>(),
        // time texts
        std::make_shared<FuncElapsedTime>(),
        std::make_shared<FuncTimeFromString>(),
        // outside addresses
        std::make_shared<FuncOpenURL>(),
        // first names
        std::make_shared<FuncGetSex>(),
        std::make_shared<FuncGetNameFrequency>(),
    };
    std::vector<FunctionPtr> out = stateless;
    out.push_back(std::make_shared<FuncEval>(refs.fields));
    out.push_back(std::make_shared<FuncMatchname>(refs.participants));
    out.push_back(std::make_shared<FuncChangeLink>(refs.settings, refs.fields, refs.changeLinkHosts));
    out.push_back(std::make_shared<FuncEncryptPassword>(refs.participants));
    // event look-ups
    out.push_back(std::make_shared<FuncEntryFeeAmount>(refs.entryFees));
    out.push_back(std::make_shared<FuncEntryFeeName>(refs.entryFees));
    out.push_back(std::make_shared<FuncHasEntryFee>(refs.entryFees));
    out.push_back(std::make_shared<FuncEntryfeeMatrix>(refs.entryFees));
    out.push_back(std::make_shared<FuncSetting>(refs.settings));
    out.push_back(std::make_shared<FuncSepaAmount>(refs.fields));
    out.push_back(std::make_shared<FuncIsEligible>(refs.participants, refs.contests, refs.fields));
    out.push_back(std::make_shared<FuncHasChip>(refs.chipFile, refs.indexes, refs.fields));
    out.push_back(std::make_shared<FuncChipFileHas>(refs.chipFile));
    // dates and times
    out.push_back(std::make_shared<FuncDate>(refs.settings, refs.now));
    out.push_back(std::make_shared<FuncNow>(refs.settings, refs.now));
    out.push_back(std::make_shared<FuncFormat>(refs.fields));
    out.push_back(std::make_shared<FuncAgeOnDate>(refs.fields));
    // pace, speed, bunch time, maximum rank
    out.push_back(std::make_shared<FuncPace>(refs.settings, refs.fields));
    out.push_back(std::make_shared<FuncSpeed>(refs.settings, refs.fields));
    out.push_back(std::make_shared<FuncBunchTime>(refs.fields, refs.rankings, refs.results));
    out.push_back(std::make_shared<FuncRankMax>(refs.fields, refs.rankings));
    // age grading
    out.push_back(std::make_shared<FuncAgeGradedFactor2015>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedFactor2020>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedFactor2025>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedOC2015>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedOC2020>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedOC2025>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedLevel2015>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedLevel2020>(refs.fields));
    out.push_back(std::make_shared<FuncAgeGradedLevel2025>(refs.fields));
    // "fittingContests" takes its percentiles from "DQuantile" when that provides them.
    StartWindowSources windows{.contests = refs.contests,
                               .results = refs.results,
                               .timingPoints = refs.timingPoints,
                               .splits = refs.splits,
                               .rawData = refs.rawData,
                               .quantiles = nullptr};
    for (FunctionPtr f : NewAggregates(refs)) {
        if (auto q = std::dynamic_pointer_cast<const QuantileReader>(f)) windows.quantiles = std::move(q);
        out.push_back(std::move(f));
    }
    out.push_back(std::make_shared<FuncFittingContests>(std::move(windows), refs.fields));
    return out;
}

}  // namespace qelserver::events::engine::fields::functions
