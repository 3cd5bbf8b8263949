// Splitting lpParameters into arguments, and reading a #! line.
#include <gtest/gtest.h>

#include "process/process_internal.h"

using platform::process::parse_shebang;
using platform::process::split_command_line;

namespace {

// One row of the splitting table. The name becomes the suffix of the generated test name, so it
// has to be unique and made of letters and digits. The input is a view, which is sound here
// because each row passes a string literal that lives as long as the program.
struct SplitCase {
  const char* name;
  std::string_view input;
  std::vector<std::string> expected;
};

class ParameterSplit : public ::testing::TestWithParam<SplitCase> {};

// Compares the whole vector, so a missing, extra or reordered argument fails as well as a wrong
// one. Backslashes count just when a quote follows: in a\\\"b the three give one backslash, and
// the odd one left over makes the quote literal, so the result is a\"b. With four, as in a\\\\"b
// c", two backslashes remain and the quote opens a group that keeps the blank.
TEST_P(ParameterSplit, GivesTheArgumentsAWindowsProgramWouldSee) {
  EXPECT_EQ(split_command_line(GetParam().input), GetParam().expected) << "input: [" << GetParam().input << "]";
}

// R"(...)" keeps backslashes readable: what is written is what is passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterSplit,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"OnlyBlanks", " \t  ", {}},
        SplitCase{"SpacesAndTabsSeparate", "a b\t\tc", {"a", "b", "c"}},
        SplitCase{"OuterBlanksIgnored", "  a  ", {"a"}},
        SplitCase{"PathWithSpacesUnquotedIsSeveral", "/tmp/My Folder/KVW1A.TMP", {"/tmp/My", "Folder/KVW1A.TMP"}},
        SplitCase{"PathWithSpacesQuotedIsOne", R"("/tmp/My Folder/KVW1A.TMP")", {"/tmp/My Folder/KVW1A.TMP"}},
        SplitCase{"QuotedPartInsideAnArgument", R"(a"b c"d)", {"ab cd"}},
        SplitCase{"EmptyQuotesAreAnEmptyArgument", R"(x "" y)", {"x", "", "y"}},
        SplitCase{"OnlyEmptyQuotes", R"("")", {""}},
        SplitCase{"BackslashesNotBeforeAQuoteAreLiteral", R"(C:\dir\sub\ a\\b)", {R"(C:\dir\sub\)", R"(a\\b)"}},
        SplitCase{"EscapedQuoteInsideQuotes", R"("ab\"c" "\\" d)", {R"(ab"c)", R"(\)", "d"}},
        SplitCase{"OddBackslashesThenQuoteGiveLiteralQuote", R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        SplitCase{"EvenBackslashesThenQuoteGroup", R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        SplitCase{"TripleBackslashNotBeforeQuote", R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        SplitCase{"DoubledQuoteInsideQuotesIsLiteral", R"(a"b"" c d)", {R"(ab" c d)"}},
        SplitCase{"QuotedFolderWithTrailingBackslashSwallowsTheQuote", R"("C:\dir\" x)", {R"(C:\dir" x)"}},
        SplitCase{"QuotedFolderWithDoubledTrailingBackslash", R"("C:\dir\\" x)", {R"(C:\dir\)", "x"}},
        SplitCase{"UnterminatedQuoteRunsToTheEnd", R"("open ended  )", {"open ended  "}},
        SplitCase{"ShellCharactersAreOrdinary", R"($HOME;`id` *|&>x)", {"$HOME;`id`", "*|&>x"}},
        SplitCase{"NewlineIsNotASeparator", "a\nb c", {"a\nb", "c"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// One row of the #! table. The head is the start of a file and whole_file says whether the file
// ends there. That decides the case without a newline: "#!/bin/sh" is accepted when true, but
// refused when false because the path might continue past what was read.
struct ShebangCase {
  const char* name;
  std::string_view head;
  bool whole_file;
  std::optional<std::string> interpreter;  // nullopt: refused
  // Stays nullopt when nothing follows the interpreter. Refused rows leave it nullopt too, and the
  // test returns before looking at it.
  std::optional<std::string> argument;
};

class ShebangParse : public ::testing::TestWithParam<ShebangCase> {};

TEST_P(ShebangParse, SplitsLikeTheKernelOrRefuses) {
  const ShebangCase& c = GetParam();
  auto parsed = parse_shebang(c.head, c.whole_file);
  if (!c.interpreter) {
    EXPECT_FALSE(parsed.has_value()) << "interpreter: " << (parsed ? parsed->interpreter : "");
    return;
  }
  // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
  // empty.
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->interpreter, *c.interpreter);
  // Compares two optionals, so a line without an argument must yield nullopt; an empty string
  // would fail.
  EXPECT_EQ(parsed->argument, c.argument);
}

using namespace std::string_view_literals;

// The NUL row needs the sv suffix. Built from a plain char pointer, the view would stop at the NUL
// and hold the 7 characters "#!/bin/", so the row would no longer test a NUL; with sv it holds all
// 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShebangParse,
    ::testing::Values(ShebangCase{"Plain", "#!/bin/sh\necho\n", false, "/bin/sh", std::nullopt},
                      ShebangCase{"BlanksAroundEverything", "#! \t/bin/sh \t -e \t\nx", false, "/bin/sh", "-e"},
                      ShebangCase{"RestIsOneArgument", "#!/usr/bin/env python3 -u\n", false, "/usr/bin/env",
                                  "python3 -u"},
                      ShebangCase{"CarriageReturnDropped", "#!/bin/sh\r\n", false, "/bin/sh", std::nullopt},
                      ShebangCase{"ArgumentBeforeCarriageReturn", "#!/bin/sh -x\r\n", false, "/bin/sh", "-x"},
                      ShebangCase{"FileEndingOnTheLine", "#!/bin/sh", true, "/bin/sh", std::nullopt},
                      ShebangCase{"LineLongerThanWhatWasRead", "#!/bin/sh", false, std::nullopt, std::nullopt},
                      ShebangCase{"NoInterpreter", "#!\n", false, std::nullopt, std::nullopt},
                      ShebangCase{"OnlyBlanks", "#!   \n", false, std::nullopt, std::nullopt},
                      ShebangCase{"RelativeInterpreter", "#!sh\n", false, std::nullopt, std::nullopt},
                      ShebangCase{"NulInTheLine", "#!/bin/\0sh\n"sv, false, std::nullopt, std::nullopt},
                      ShebangCase{"NotAShebang", "echo hi\n", true, std::nullopt, std::nullopt},
                      ShebangCase{"HashOnly", "#/bin/sh\n", true, std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<ShebangCase>& info) { return std::string(info.param.name); });

}  // namespace
