// A display backend for tests: it answers every dialog and message box as a
// script says, can post messages while a view is open, and writes a
// transcript of what was shown and done.
//
// SCRIPT: text, one step per line. Blank lines and lines starting with '#'
// are skipped. Each time the top view asks for input, the next step is taken:
//
//   dialog enter|cancel|space|tab|backtab    a command for a dialog
//   dialog click <id>                        a click on the control <id>
//   box ok|yes|no                            presses that button of a box
//   box cancel                               Esc on a box (no effect on MB_YESNO)
//   post <class> | <title> | <msg> <wparam> <lparam>
//        FindWindowA(class, title) and PostMessageA to what it found; an empty
//        class or title matches any. Numbers are decimal or 0x-hex, lparam
//        may be negative. The loop then handles what was posted before the
//        next step is taken, so a post is dispatched inside the open view.
//   wait <path>                              holds the script until the file
//        <path> exists (at most 60 s), while the view's loop goes on handling
//        messages, those of other processes too; noted as
//        "wait path=... found=0|1"
//
// A step of the wrong kind for the top view (a box step while a dialog is on
// top, or a box button the box does not have) is noted as a mismatch and
// taken as that view's cancel. A line that cannot be read is noted as a bad
// step and taken as cancel too. When the script is used up every request
// gets cancel, so nothing waits forever: Cancel for a dialog, the refusing
// button for a box (Cancel, else No, else OK). A dialog that ignores 1000
// such cancels in a row ends the process (exit code 3) with a note.
//
// TRANSCRIPT: one line per event, fields separated by single spaces, in the
// order given. Strings are in double quotes with C escapes: \\ \" \n \r \t,
// bytes outside 0x20-0x7E as \xHH (exactly two hex digits). <view> is
// "dialog" or "box".
//
//   open dialog serial=<n> caption="..." x=<px> y=<px> width=<px> height=<px> cx=<dlu> cy=<dlu>
//               style=0x<8 hex>                              (one line)
//   open box serial=<n> caption="..." type=0x<4 hex> text="..."
//   update dialog|box ...              the same fields as open, after a change
//   control serial=<n> id=<id> kind=static|edit|button focused=0|1 default=0|1
//           sel=<start>,<end> style=0x<8 hex> font=none|"<face>",<height>,<weight>,0x<pitch> text="..."
//                                      after every open and update line, one
//                                      per control in tab order (one line)
//   input dialog enter|cancel|space|tab|backtab|click <id>
//   input box ok|cancel|yes|no
//   post class="..." title="..." msg=<n> wparam=<n> lparam=<n> found=0|1 result=0|1
//   wait path="..." found=0|1
//   exhausted <view> cancel            the script was used up
//   abort <view> serial=<n> does not close on cancel     just before exit code 3
//   mismatch line=<n> step="..." view=<view>
//   bad-step line=<n> step="..."
//   close <view> serial=<n> result=<n>
//   suspend / resume                   around a child process that owns the terminal
//
// Hex is lower-case. x, y, width and height are the window's pixels as
// SetWindowPos set them (the template's mapped through the font's base units
// before that); cx and cy the template's client size in dialog units. A box
// is centred and shows no position.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "display/backend.h"
#include "posix/unique_fd.h"

namespace platform::testing {

class ScriptedBackend final : public display::Backend {
 public:
  explicit ScriptedBackend(std::string_view script);
  ~ScriptedBackend() override;

  // Reads the script from a file; nullptr with a reason when it cannot.
  static std::unique_ptr<ScriptedBackend> from_file(const std::string& path, std::string* error);

  // Also appends every transcript line to this file (created 0600), one
  // write per line, so that a killed process leaves whole lines behind.
  bool open_transcript_file(const std::string& path, std::string* error);

  const std::vector<std::string>& transcript() const { return m_transcript; }
  size_t steps_left() const { return m_steps.size() - m_next; }

  bool can_show_dialogs() const override { return true; }
  void open(const display::DialogView& view) override;
  void update(const display::DialogView& view) override;
  void ended(uint64_t serial, intptr_t result) override;
  void close(uint64_t serial) override;
  int input_fd() const override { return -1; }
  std::optional<display::Input> read_input() override;
  void suspend() override;
  void resume() override;

 private:
  struct Step {
    int line = 0;
    std::string text;
  };

  void note(std::string line);
  void describe(const char* event, const display::DialogView& view);
  std::optional<display::Input> cancel_for(const display::DialogView& view);
  std::optional<display::Input> run_post(const Step& step);

  std::vector<Step> m_steps;
  size_t m_next = 0;
  std::vector<display::DialogView> m_views;  // open views, the top one last
  std::map<uint64_t, intptr_t> m_results;
  std::vector<std::string> m_transcript;
  posix::UniqueFd m_transcript_fd;
  uint64_t m_exhausted_serial = 0;
  int m_exhausted_count = 0;
  static constexpr int kWaitSeconds = 60;
  int m_wait_line = 0;  // the wait step being held, 0 for none
  std::chrono::steady_clock::time_point m_wait_deadline;
};

// The C escaping of transcript strings, and back (nullopt if malformed).
std::string transcript_escape(std::string_view bytes);
std::optional<std::string> transcript_unescape(std::string_view escaped);

// One transcript line split into its event words (those before the first
// key=value field, e.g. {"open", "dialog"}) and its fields. A quoted value
// is unescaped; any other value is kept as written.
struct TranscriptLine {
  std::vector<std::string> words;
  std::map<std::string, std::string> fields;
};
std::optional<TranscriptLine> parse_transcript_line(std::string_view line);

}  // namespace platform::testing
