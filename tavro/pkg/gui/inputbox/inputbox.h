// inputbox: a dialog asking for one line of text (prompt, entry, Cancel and OK). It answers its
// callback once: the entry's text and true on OK or Enter, "" and false on Cancel or any other way out.
// The window draws it every frame while it is open.
//
//   auto box = inputbox::ShowStringInput({.title = "Backup server", .prompt = "Address:", .initial = last,
//                                         .text = tr, .callback = [](std::string host, bool ok) { ... }});
//   box->Draw();   // on the UI thread inside a frame
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro::gui::inputbox {

struct Options {
    std::string title{}, prompt{}, initial{};
    std::function<std::string(std::string_view key)> text{};  // the translation (button captions)
    std::function<void(std::string text, bool ok)> callback{};
};

class InputBox {
public:
    explicit InputBox(Options o);
    // OK or Enter in the entry: hides the box and answers the entry's text and true.
    void Submit();
    // Cancel: hides the box and answers "" and false.
    void Cancel();
    // Returns and changes the entry's text (what the user typed).
    std::string Value() const;
    void SetValue(std::string v);
    bool Open() const;
    const std::string& Title() const { return o_.title; }
    const std::string& Prompt() const { return o_.prompt; }
    // Draws the box as an ImGui modal while it is open.
    void Draw();

private:
    void answer(bool ok);
    Options o_;
    mutable std::mutex mu_;
    std::string value_;
    bool open_ = true;
};

// Returns the box, shown (the window draws it); the callback runs on the thread that answers.
std::shared_ptr<InputBox> ShowStringInput(Options o);

}  // namespace tavro::gui::inputbox
