// Test helpers of the typed dictionaries: the ordered checks of a Read, and a recording mapping function.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "pdfcraft/types/object.h"

namespace pdfcraft::types::internal {

// One check of Read: the entry key holding value (the empty Object: absent) fails with want.
struct ReadStep {
    std::string key;
    Object value;
    std::string want;
};

// Starts from valid with every key of steps in the state of its first step, all at once; then reads,
// expects the error of the step and moves that key to its next state (finally its valid value), so
// each error must come before those of every later step. The last read must succeed.
template <class ReadFn>
void ExpectReadSteps(const Dictionary& valid, std::span<const ReadStep> steps, ReadFn read) {
    const auto put = [](Dictionary& d, const std::string& key, const Object& v) {
        if (v) {
            d.Set(key, v);
        } else {
            d.Remove(key);
        }
    };
    Dictionary d = valid;
    std::set<std::string> seen;
    for (const ReadStep& s : steps) {
        if (seen.insert(s.key).second) put(d, s.key, s.value);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Error err = read(d);
        EXPECT_EQ(err ? err.Text() : "(no error)", steps[i].want) << "step " << i << " (" << steps[i].key << ")";
        Object next = valid.Find(steps[i].key) ? *valid.Find(steps[i].key) : Object();
        for (std::size_t j = i + 1; j < steps.size(); ++j) {
            if (steps[j].key == steps[i].key) {
                next = steps[j].value;
                break;
            }
        }
        put(d, steps[i].key, next);
    }
    const Error err = read(d);
    EXPECT_FALSE(err) << err.Text();
}

// A mapping function that records the references it is given and adds 100 to their number.
struct RecordingMap {
    std::vector<Reference> calls;
    ReferenceMap Fn() {
        return [this](Reference r) {
            calls.push_back(r);
            return Reference{r.Number + 100, r.Generation};
        };
    }
};

}  // namespace pdfcraft::types::internal
