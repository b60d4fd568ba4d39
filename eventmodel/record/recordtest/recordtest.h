// recordtest: what the tests of record packages share: their testdata files and the golden round trip.
// Not for production code.
//
//   const std::string golden = recordtest::Testdata("certificate.json");
//   recordtest::ExpectRoundTrip<certificate::Certificate>(golden);   // read, written again byte for byte
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "eventmodel/record/record.h"

namespace eventmodel::record::recordtest {

// Returns the content of testdata/<name> (tests run in their package's folder) without a final line
// break; fails the test when the file cannot be read.
inline std::string Testdata(std::string_view name) {
    std::ifstream in("testdata/" + std::string(name), std::ios::binary);
    EXPECT_TRUE(in) << "testdata/" << name << " cannot be read";
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Expects the JSON to read as a T and to be written back unchanged; returns the record read.
template <Record T>
T ExpectRoundTrip(std::string_view json) {
    auto v = FromJSON<T>(json);
    EXPECT_TRUE(v) << (v ? "" : v.error().Text());
    if (!v) return T{};
    EXPECT_EQ(ToJSON(*v), json);
    return *v;
}

}  // namespace eventmodel::record::recordtest
