// Text from a hostile installer read back from a real terminal: tmux, which
// obeys a retitle, a clear screen and an OSC 52 clipboard write, shows each
// written out and obeys none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const std::string kRlo = "\xe2\x80\xae";  // U+202E: what follows is shown right to left
const std::string kRetitle = "\x1b]0;PWNED\x07", kClear = "\x1b[2J", kClipboard = "\x1b]52;c;UFdO\x07";

std::string tmux(const TmuxPane& pane, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-S", pane.socket().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return quorin::test::run_child(argv).out;
}

std::string bin(const std::string& name) { return (build_dir() / "bin" / name).string(); }

}  // namespace

TEST(TerminalText, SetupProgressAndTheListingShowHostileTextWrittenOutOnARealTerminal) {
  Sandbox box;
  // quorin-setup: names and title with a bidi control (installed), and a key
  // carrying every sequence (refused, and quoted in the refusal).
  const fs::path good = box.dir() / "good", bad = box.dir() / "bad", dest = box.dir() / "dest";
  for (const fs::path& work : {good, bad}) {
    fs::create_directories(work);
    std::ofstream(work / "A") << "a\n";
  }
  std::ofstream(good / "SETUP.INF") << "[Setup]\nTitle=Evil" + kRlo + "txt.exe\n[Files]\nA = bin/na" + kRlo + "me\n";
  std::ofstream(bad / "SETUP.INF") << "[Setup]\nX" + kRetitle + kClear + kClipboard + " = 1\n[Files]\nA = a\n";
  // quorin-pack list: a tree packed with a bidi control in a name, and an
  // installer made by hand with every sequence in its title and names.
  const fs::path tree = box.dir() / "tree";
  fs::create_directories(tree);
  std::ofstream(tree / ("report" + kRlo + "fdp.exe")) << "x\n";
  const fs::path packed = box.dir() / "packed";
  ASSERT_EQ(quorin::test::run_child({bin("quorin-pack"), "create", "-o", packed.string(), "--title", "T", "--tree",
                                     tree.string()})
                .exit_code(),
            0);
  quorin::test::InstallerBuilder by_hand;
  by_hand.raw_title(bytes_of("T" + kRetitle + std::string(1, '\0')))
      .add(kRetitle, "1", 0)
      .add(kClear, "2", 0)
      .add(kClipboard, "3", 0)
      .add("na" + kRlo + "me", "4", 0);
  const fs::path hand_made = box.build(by_hand);

  TmuxPane pane(box.dir() / "pane", 200, 50);
  const fs::path go = box.dir() / "go", again = box.dir() / "again";
  const auto q = [](const fs::path& path) { return quorin::test::shell_quote(path.string()); };
  const auto wait_for = [&](const fs::path& flag) { return "while [ ! -e " + q(flag) + " ]; do sleep 0.05; done; "; };
  const std::string script = wait_for(go) + "echo BEFORE-THE-RUN; " + q(bin("quorin-setup")) + " " + q(good) + "; " +
                             q(bin("quorin-setup")) + " " + q(bad) + "; " + q(bin("quorin-pack")) + " list " +
                             q(packed) + "; " + q(bin("quorin-pack")) + " list " + q(hand_made) + "; echo END-OF-RUN; " +
                             wait_for(again) + "printf '\\033]0;RAW\\007\\033]52;c;UkFX\\007'";
  pane.start({"/bin/sh", "-c", script},
             box.installer_env({{"QUORIN_SFX_UNATTENDED", "1"}, {"QUORIN_SETUP_PREFIX", dest.string()}}));
  // tmux by default keeps OSC 52 from programs out of its buffers; here it
  // takes them, so that a write that got through would show.
  tmux(pane, {"set-option", "-g", "set-clipboard", "on"});
  tmux(pane, {"select-pane", "-T", "before"});
  std::ofstream(go).flush();
  std::string screen;
  ASSERT_TRUE(pane.wait_for_screen([](const std::string& s) { return s.find("END-OF-RUN") != std::string::npos; },
                                   &screen))
      << screen;

  EXPECT_NE(screen.find("BEFORE-THE-RUN"), std::string::npos) << "the screen was cleared:\n" << screen;
  EXPECT_EQ(screen.find(kRlo), std::string::npos) << screen;
  const char* shown[] = {
      "/bin/na\\u{202E}me\n",                                    // setup's progress line
      "Install Evil\\u{202E}txt.exe into",                        // its unattended answer
      "unknown key X\\x1b]0;PWNED\\x07\\x1b[2J\\x1b]52;c;UFdO\\x07",  // the refusal, quoted
      "report\\u{202E}fdp.exe\n",                                 // the listing's tree
      "Title: T\\x1b]0;PWNED\\x07\n",                            // the hand-made title
      "  \\x1b]52;c;UFdO\\x07  ",                                   // and its names
      "  \\x1b[2J  ",
      "  na\\u{202E}me  ",
  };
  for (const char* text : shown) EXPECT_NE(screen.find(text), std::string::npos) << text << " not in:\n" << screen;
  EXPECT_EQ(pane.format("#{pane_title}"), "before");
  EXPECT_EQ(tmux(pane, {"list-buffers"}), "") << "a clipboard write got through";

  // The same sequences written raw are obeyed by this terminal.
  std::ofstream(again).flush();
  EXPECT_TRUE(wait_until([&] { return pane.format("#{pane_title}") == "RAW"; }));
  EXPECT_NE(tmux(pane, {"list-buffers"}), "");
}
