// The scripted backend itself: escaping, script reading, the transcript file,
// and scripted_main driving a real program through run_winmain.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "child.h"
#include "files.h"
#include "window_test_support.h"

namespace window_test {
namespace {

using platform::testing::parse_transcript_line;
using platform::testing::ScriptedBackend;
using platform::testing::transcript_escape;
using platform::testing::transcript_unescape;

// Checks the pieces a scripted run is built from, then a complete run. The escape tests need no
// backend and cover the text form that the transcript is written in and parsed from. The backend
// tests feed scripts to real message boxes and look at the steps used, the complaints recorded and
// the file that is appended to. The last group starts a separate program through run_fixture,
// hands it script and transcript paths in environment variables, and judges it by exit code, error
// text and transcript.
class ScriptedBackendTest : public WindowTest {};

using quorin::test::read_text;

TEST(TranscriptEscapeTest, EveryByteRoundTripsAndOnlyPrintableAsciiStaysPlain) {
  std::string all;
  // Starts at 0, so the zero byte is covered too; push_back keeps it, where building from a C
  // string would stop there.
  for (int c = 0; c < 256; ++c) all.push_back((char)c);
  std::string escaped = transcript_escape(all);
  for (char c : escaped) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << (int)c;
  // The input holds each byte once, so exactly one quote may appear in the escaped text, with a
  // backslash before it. A bare quote would end a field too early when the line is parsed.
  size_t quote = escaped.find('"');
  ASSERT_NE(quote, std::string::npos);
  EXPECT_EQ(escaped[quote - 1], '\\');  // the one quote is escaped
  EXPECT_EQ(escaped.find('"', quote + 1), std::string::npos);
  EXPECT_EQ(transcript_unescape(escaped), all);
  // The quote, backslash, newline, return and tab have short forms, and other unprintable bytes
  // become \x with two lowercase hex digits.
  EXPECT_EQ(transcript_escape("a\"b\\c\n\r\t\x01\xff"), "a\\\"b\\\\c\\n\\r\\t\\x01\\xff");
}

TEST(TranscriptEscapeTest, MalformedEscapesAreRejected) {
  // In turn: a lone backslash, one at the end of text, \x with no digit, with one digit, with a
  // digit that is not hex, and an unknown letter. The result is empty, not a partly decoded
  // string.
  for (const char* bad : {"\\", "abc\\", "\\x", "\\x4", "\\xg0", "\\q"}) {
    EXPECT_FALSE(transcript_unescape(bad).has_value()) << bad;
  }
}

TEST(TranscriptEscapeTest, LinesSplitIntoWordsAndFields) {
  auto line = parse_transcript_line(
      "control serial=3 id=-1 kind=edit sel=0,5 font=\"MS Sans Serif\",-11,400,0x00 text=\"a b\\\"c\"");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->words, std::vector<std::string>{"control"});
  EXPECT_EQ(line->fields["id"], "-1");
  EXPECT_EQ(line->fields["sel"], "0,5");
  // A value that goes on after its closing quote is kept raw, quotes included. The text field
  // below is one quoted string, so it loses its quotes and its escapes are undone.
  EXPECT_EQ(line->fields["font"], "\"MS Sans Serif\",-11,400,0x00");
  EXPECT_EQ(line->fields["text"], "a b\"c");
  auto input = parse_transcript_line("input dialog click 1001");
  ASSERT_TRUE(input);
  EXPECT_EQ(input->words, (std::vector<std::string>{"input", "dialog", "click", "1001"}));
  // A broken line is refused as a whole, so a caller must test the result before using it.
  EXPECT_FALSE(parse_transcript_line("open box caption=\"unterminated").has_value());
}

TEST_F(ScriptedBackendTest, CommentsAndBlankLinesAreSkippedAndBadStepsNamedByLine) {
  ScriptedBackend* backend = use_script("# a comment\n\n   box frobnicate\npost nothing here\nbox ok\n");
  // Five lines give three steps, since the comment and the blank line do not count. The bad steps
  // do count; they are reported only when a box reaches them.
  EXPECT_EQ(backend->steps_left(), 3u);
  // Each bad step is taken as cancel: the OK box closes at the first one.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  auto bad = lines(backend, "bad-step");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].fields["line"], "3");
  EXPECT_EQ(bad[0].fields["step"], "box frobnicate");
  // On a box with a Cancel button the bad step shows as IDCANCEL. The script is not abandoned, so
  // the next box still gets its "box ok".
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);  // the malformed post
  ASSERT_EQ(lines(backend, "bad-step").size(), 2u);
  EXPECT_EQ(lines(backend, "bad-step")[1].fields["line"], "4");
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDOK);
}

TEST_F(ScriptedBackendTest, APostToAWindowThatIsNotThereIsNotedAndTheScriptGoesOn) {
  ScriptedBackend* backend = use_script("post NoSuchClass | Nobody | 0x585 1 -2\nbox ok\n");
  // The post step does not use up the box's answer: the same box goes on to "box ok". A cancel in
  // its place would have returned IDCANCEL.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDOK);
  auto posts = lines(backend, "post ");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].fields["class"], "NoSuchClass");
  EXPECT_EQ(posts[0].fields["title"], "Nobody");
  // The script may give the message in hex, while the transcript writes it in decimal: 0x585 is 5
  // * 256 + 8 * 16 + 5 = 1413.
  EXPECT_EQ(posts[0].fields["msg"], "1413");
  EXPECT_EQ(posts[0].fields["wparam"], "1");
  EXPECT_EQ(posts[0].fields["lparam"], "-2");
  EXPECT_EQ(posts[0].fields["found"], "0");
  EXPECT_EQ(posts[0].fields["result"], "0");
}

TEST_F(ScriptedBackendTest, TheTranscriptFileIsAppendedLineByLine) {
  std::string dir = make_test_dir();
  std::string path = dir + "/transcript";
  {
    // The inner scope closes this stream, so its line is on disk before the backend opens the same
    // file to append.
    std::ofstream earlier(path);
    earlier << "earlier line\n";
  }
  ScriptedBackend* backend = use_script("box ok\n");
  std::string error;
  ASSERT_TRUE(backend->open_transcript_file(path, &error)) << error;
  MessageBoxA(nullptr, "to the file", "Setup", MB_OK);
  std::string expected = "earlier line\n";
  // The file must match the transcript in memory line for line, after the text that was already
  // there.
  for (const std::string& line : backend->transcript()) expected += line + "\n";
  EXPECT_EQ(read_text(path), expected);
  // A failed open reports through its return value and names the path in the error, as from_file
  // does below with a null result.
  EXPECT_FALSE(backend->open_transcript_file(dir + "/no/such/dir/t", &error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos);
  std::string missing;
  EXPECT_EQ(ScriptedBackend::from_file(dir + "/absent-script", &missing), nullptr);
  EXPECT_NE(missing.find("absent-script"), std::string::npos);
}

TEST_F(ScriptedBackendTest, ADialogThatNeverClosesEndsTheProcessInsteadOfHanging) {
  ASSERT_TRUE(use_test_dialogs());
  // In this style the child process runs the test again from its start instead of going on from a
  // fork in mid-test, which suits a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dialog procedure handles only WM_INITDIALOG and never ends the dialog, so the cancels that
  // follow an empty script have no effect. The child must give up with exit code 3 and say why on
  // standard error.
  EXPECT_EXIT(
      {
        use_script("");
        DialogBoxParamA(
            nullptr, MAKEINTRESOURCEA(200), nullptr,
            [](HWND, UINT msg, WPARAM, LPARAM) -> INT_PTR { return msg == WM_INITDIALOG; }, 0);
      },
      ::testing::ExitedWithCode(3), "does not close");
}

// ---- scripted_main with a real program --------------------------------------
struct RunResult {
  // Starts as -1, a value that none of the expected exit codes uses.
  int exit_code = -1;
  std::string stderr_text;
};

// Runs the fixture program in a child process and returns its exit code and standard error. Both
// script variables are removed before the overrides go in, so values set for the test run itself
// cannot reach the child. An empty override list therefore means no script at all.
RunResult run_fixture(const quorin::test::Environment& env_overrides) {
  quorin::test::ChildOptions options;
  options.env = quorin::test::environment_with();
  options.env->erase("QUORIN_SCRIPT");
  options.env->erase("QUORIN_TRANSCRIPT");
  for (const auto& [name, value] : env_overrides) (*options.env)[name] = value;
  const quorin::test::ChildResult child = quorin::test::run_child({QUORIN_SCRIPTED_FIXTURE}, options);
  return {child.exit_code(), child.err};
}

TEST_F(ScriptedBackendTest, ScriptedMainRunsTheProgramOnTheScriptAndAppendsTheTranscript) {
  std::string dir = make_test_dir();
  std::string script = dir + "/script";
  std::string transcript = dir + "/transcript";
  {
    std::ofstream s(script);
    // The fixture shows an OK box, then a Yes/No box; the post reaches its
    // window while the first box is open. See scripted_fixture.cpp.
    s << "post ScriptedFixtureWindow | Scripted Fixture | 1025 5 0\nbox ok\nbox yes\n";
    std::ofstream t(transcript);
    t << "before\n";
  }
  RunResult run = run_fixture({{"QUORIN_SCRIPT", script}, {"QUORIN_TRANSCRIPT", transcript}});
  // The exit code carries both results: 5 is the wParam of the scripted post, and IDYES is 6, so
  // the sum is 56. A lost post or another answer would change it.
  EXPECT_EQ(run.exit_code, 5 * 10 + IDYES) << run.stderr_text;
  std::string text = read_text(transcript);
  // rfind with position 0 matches only at the start, so this proves that the old content was kept
  // in front.
  EXPECT_EQ(text.rfind("before\n", 0), 0u);
  EXPECT_NE(text.find("open box serial="), std::string::npos);
  EXPECT_NE(text.find("text=\"First box\""), std::string::npos);
  EXPECT_NE(text.find("found=1 result=1"), std::string::npos);
  EXPECT_NE(text.find("input box yes"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  struct stat st {};
  ASSERT_EQ(stat(transcript.c_str(), &st), 0);
}

TEST_F(ScriptedBackendTest, ScriptedMainWithoutAScriptCancelsEverything) {
  RunResult run = run_fixture({});
  // With no post the tens part is 0, which leaves IDNO, 7, as the whole exit code.
  EXPECT_EQ(run.exit_code, IDNO) << run.stderr_text;  // no post; the Yes/No box refused
}

TEST_F(ScriptedBackendTest, ScriptedMainRefusesAScriptItCannotRead) {
  std::string missing = make_test_dir() + "/missing-script";
  RunResult run = run_fixture({{"QUORIN_SCRIPT", missing}});
  // An unreadable script ends the run with its own code and does not fall back to cancelling
  // everything, which would have given 7.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.stderr_text.find("missing-script"), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace window_test
