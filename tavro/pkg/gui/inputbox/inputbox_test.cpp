#include "tavro/pkg/gui/inputbox/inputbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro::gui::inputbox {
namespace {

struct Answer {
    std::string text;
    bool ok;
};

TEST(InputBox, AnswersOnceWithTheTextOnOKAndEmptyOnCancel) {
    struct Case {
        const char* name;
        std::function<void(InputBox&)> act;
        Answer want;
    };
    const Case cases[] = {
        {"ok keeps the initial value", [](InputBox& b) { b.Submit(); }, {"10.0.0.5", true}},
        {"ok with a typed value",
         [](InputBox& b) {
             b.SetValue("backup.local");
             b.Submit();
         },
         {"backup.local", true}},
        {"cancel drops the typed value",
         [](InputBox& b) {
             b.SetValue("x");
             b.Cancel();
         },
         {"", false}},
        {"cancel after ok answers nothing more",
         [](InputBox& b) {
             b.Submit();
             b.Cancel();
         },
         {"10.0.0.5", true}},
    };
    for (const auto& c : cases) {
        std::vector<Answer> got;
        auto box = ShowStringInput({.title = "Live backup",
                                    .prompt = "Server:",
                                    .initial = "10.0.0.5",
                                    .text = {},
                                    .callback = [&](std::string t, bool ok) {
                                        got.push_back({std::move(t), ok});
                                    }});
        EXPECT_TRUE(box->Open());
        c.act(*box);
        EXPECT_FALSE(box->Open()) << c.name;
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].text, c.want.text) << c.name;
        EXPECT_EQ(got[0].ok, c.want.ok) << c.name;
    }
}

}  // namespace
}  // namespace tavro::gui::inputbox
