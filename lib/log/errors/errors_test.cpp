#include "lib/log/errors/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/log/errors/internal/links.h"

namespace lib::log::errors {
namespace {

// A library error that holds a cause of its own.
class Holder final : public ForeignError {
public:
    explicit Holder(Error c) : cause_(std::move(c)) {}
    void AppendText(std::string& out) const override { out += "holder"; }
    Error Unwrap() const override { return cause_; }

private:
    Error cause_;
};

TEST(Error, MessageChainsReadOutsideIn) {
    const Error a = New("a");
    EXPECT_EQ(a.Text(), "a");
    EXPECT_EQ(No(a), 0);
    EXPECT_FALSE(HasFields(a));
    EXPECT_FALSE(a.Unwrap());

    EXPECT_EQ(New("a", Msg{"b"}, Msg{"c"}).Text(), "c: b: a");
    EXPECT_EQ(New("a", Msg{""}).Text(), ": a");
    EXPECT_EQ(WithMsg(WithMsgf(New("x"), "loading %q", "p 1"), "outer").Text(), "outer: loading \"p 1\": x");
    EXPECT_EQ(Errorf("value %d of %s", 7, "list").Text(), "value 7 of list");
    EXPECT_EQ(gofmt::Sprintf("%v|%s|%q|%d", a, New("b", Msg{"c"}), WithMsg(a, "m"), a), "a|c: b|\"m: a\"|a");
    EXPECT_EQ(gofmt::Sprintf("%v|%s", Error(), Error()), "<nil>|%!s(<nil>)");
}

TEST(Error, CodeIsThatOfTheOutermostNumberLink) {
    EXPECT_EQ(No(New("a", ErrNo{404})), 404);
    EXPECT_EQ(No(New("a", ErrNo{404}, ErrNo{0})), 0);
    const Error e = New("x", ErrNo{404}, Msg{"y"});
    EXPECT_EQ(No(e), 404);
    EXPECT_EQ(e.Text(), "y: x");
    EXPECT_EQ(No(WithErrNo(WithMsg(New("x"), "m"), -400)), -400);
    EXPECT_EQ(No(Error()), 0);
    EXPECT_EQ(No(Foreign("f")), 0);
}

TEST(Error, SearchStopsAtTheForeignLink) {
    const Error inner = New("inner", ErrNo{404}, Fields{{"a", 1}});
    const Error outer = Wrap(Error(std::make_shared<Holder>(inner)));
    EXPECT_EQ(No(outer), 0);
    EXPECT_TRUE(GetFields(outer).empty());
    EXPECT_TRUE(Is(outer, inner));  // but Is follows Unwrap through it
}

TEST(Error, WrapKeepsOwnErrorsAndGivesForeignOnesAStack) {
    const Error own = New("own");
    EXPECT_EQ(Wrap(own), own);
    const Error foreign = Foreign("disk full");
    const Error w = Wrap(foreign);
    EXPECT_EQ(w.Text(), "disk full");
    EXPECT_EQ(w.Unwrap(), foreign);
    EXPECT_EQ(No(w), 0);
    EXPECT_FALSE(foreign.HasStack());
    EXPECT_TRUE(w.HasStack());
    // Augmenters capture no second stack.
    EXPECT_EQ(WithMsg(own, "m").Frames(), own.Frames());
}

TEST(Error, EmptyStaysEmpty) {
    int calls = 0;
    EXPECT_FALSE(Wrap(Error()));
    EXPECT_FALSE((Wrap(Error(), Msg{"m"}, ErrNo{1}, Augment{[&](Error e) {
                           ++calls;
                           return e;
                       }})));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(WithMsg(Error(), "m"));
    EXPECT_FALSE(WithMsgf(Error(), "m %d", 1));
    EXPECT_FALSE(WithErrNo(Error(), 1));
    EXPECT_FALSE(Msg{"m"}.AugmentErr(Error()));
    EXPECT_FALSE(ErrNo{1}.AugmentErr(Error()));
    EXPECT_FALSE((Fields{{"a", 1}}.AugmentErr(Error())));
    EXPECT_FALSE(Msgf("x %d", 1).AugmentErr(Error()));
    // Augment decides for itself.
    EXPECT_TRUE(Augment{[](Error) { return New("made"); }}.AugmentErr(Error()));
}

TEST(Error, MsgfFormatsWhenApplied) {
    int n = 1;
    auto aug = Msgf("n=%d", n);
    n = 2;
    EXPECT_EQ(New("a", aug).Text(), "n=1: a");
}

TEST(Error, FieldsMergeWithTheOuterLinkWinning) {
    const Error e = New("a", Fields{{"a", 1}, {"b", 2}}, Msg{"m"}, Fields{{"b", 3}});
    Fields f = GetFields(e);
    EXPECT_EQ(f, (Fields{{"a", 1}, {"b", 3}}));
    f["a"] = "changed";
    EXPECT_EQ(GetFields(e), (Fields{{"a", 1}, {"b", 3}}));
    EXPECT_TRUE(GetFields(New("x")).empty());
}

TEST(Error, Is) {
    const Error a = New("a");
    EXPECT_TRUE(Is(Error(), Error()));
    EXPECT_FALSE(Is(a, Error()));
    EXPECT_FALSE(Is(Error(), a));
    EXPECT_TRUE(Is(WithMsg(a, "m"), a));
    EXPECT_FALSE(Is(New("a"), a));  // equal text is not the same error

    const Error missing = FromErrorCode(std::make_error_code(std::errc::no_such_file_or_directory), "open /x");
    EXPECT_EQ(missing.Text(), "open /x: No such file or directory");
    EXPECT_TRUE(Is(WithMsg(Wrap(missing), "reading settings"), ErrNotExist()));
    EXPECT_FALSE(Is(Wrap(missing), ErrPermission()));
    EXPECT_TRUE(Is(FromErrno(EEXIST), ErrExist()));
}

TEST(Error, ResultHelpers) {
    EXPECT_TRUE(ToResult(Error()));
    const auto r = ToResult(New("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "x");
    Result<int> ok = 3;
    EXPECT_FALSE(ErrorOf(ok));
    Result<int> bad = std::unexpected(New("bad"));
    EXPECT_EQ(ErrorOf(bad).Text(), "bad");
}

[[gnu::noinline]] Error MakeInHere() { return New("here"); }

TEST(Stack, CapturesAtMost32FramesStartingAtTheMaker) {
    const Error e = MakeInHere();
    const StackTrace frames = e.Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.size(), 32u);
    const std::string text = e.Stack(0);
    // Innermost first: the package operation, then its caller.
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.substr(0, 6 + 24), "    > New                     ") << text;
    EXPECT_NE(second.find("MakeInHere"), std::string::npos) << text;
    EXPECT_NE(second.find("errors_test.cpp:"), std::string::npos) << text;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_EQ(l.substr(0, 6), "    > ") << l;
        EXPECT_NE(l[6], ' ') << l;
        EXPECT_NE(l.find(' ', 6 + 24), std::string::npos) << l;  // name padded to 24, then one blank
        EXPECT_NE(l.rfind(':'), std::string::npos) << l;
    }
    EXPECT_EQ(e.Stack(1).substr(0, 6), "    > ");
    EXPECT_EQ(e.Stack(1), text.substr(text.find('\n') + 1));
    EXPECT_EQ(e.Stack(int(frames.size())), "");
    EXPECT_EQ(e.Stack(-3), text);
}

TEST(Stack, FramesOfARealStackPrintTheirPlace) {
    const StackTrace t = MakeInHere().Frames();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(gofmt::Sprintf("%s", t[1]), "errors_test.cpp");
    EXPECT_NE(gofmt::Sprintf("%n", t[1]).find("MakeInHere"), std::string::npos);
    EXPECT_NE(gofmt::Sprintf("%+f", t[1]).find("/lib/log/errors/errors_test.cpp:"), std::string::npos);
}

TEST(Stack, CurrentStackStartsAtTheCaller) {
    const std::string s = CurrentStack();
    EXPECT_NE(s.substr(0, s.find('\n')).find("errors_test.cpp:"), std::string::npos) << s;
}

// Threads print stacks at the same time through the one symbol state of the process.
TEST(Stack, ThreadsPrintStacksSideBySide) {
    constexpr int kThreads = 16;
    std::vector<std::string> texts(kThreads);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) threads.emplace_back([&texts, i] { texts[i] = MakeInHere().Stack(1); });
        for (auto& t : threads) t.join();
    }
    for (const auto& text : texts) {
        EXPECT_NE(text.substr(0, text.find('\n')).find("MakeInHere"), std::string::npos) << text;
        EXPECT_NE(text.find("errors_test.cpp:"), std::string::npos) << text;
    }
}

TEST(Stack, UnknownFramesAndFormatting) {
    internal::StackRecord rec;
    rec.frames[0] = 1;  // an address no symbol covers
    rec.count = 1;
    EXPECT_EQ(internal::StackText(rec, 0), "    > unknown                  unknown:0\n");
    const Frame f{1};
    EXPECT_EQ(gofmt::Sprintf("%s|%d|%n|%+s|%v|%+f|%-9n|", f, f, f, f, f, f, f),
              "unknown|0|unknown|unknown\n\tunknown|unknown:0|unknown:0|unknown  |");
    const StackTrace t{Frame{1}, Frame{1}};
    EXPECT_EQ(gofmt::Sprintf("%s|%v|%+v", t, t, t),
              "[unknown unknown]|[unknown:0 unknown:0]|\nunknown\n\tunknown:0\nunknown\n\tunknown:0");
}

TEST(Stack, ShortNames) {
    struct Case {
        const char* full;
        const char* want;
    } cases[] = {
        {"lib::log::errors::New(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >)",
         "New"},
        {"qelserver::engine::Engine::ProcessJob(int) const", "Engine::ProcessJob"},
        {"(anonymous namespace)::Helper()", "Helper"},
        {"void lib::x::Apply<int>(int)", "Apply<int>"},
        {"lib::x::Job::Run()::{lambda()#1}::operator()() const", "Job::Run()::{lambda()#1}::operator()"},
        {"main", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::ShortName(c.full), c.want) << c.full;
}

}  // namespace
}  // namespace lib::log::errors
