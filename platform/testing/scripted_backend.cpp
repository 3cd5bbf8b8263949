// The scripted display backend (formats in the header).
#include "testing/scripted_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "window/gdi_font.h"
#include "posix/io.h"
#include "posix/open_at.h"

namespace platform::testing {
namespace {

using display::ControlKind;
using display::DialogView;
using display::Input;
using display::InputKind;
using display::ViewKind;

// A dialog that does not close after this many cancels in a row never will.
constexpr int kMaxExhaustedCancels = 1000;

const char* view_word(ViewKind kind) { return kind == ViewKind::Dialog ? "dialog" : "box"; }

const char* kind_word(ControlKind kind) {
  switch (kind) {
    case ControlKind::Static: return "static";
    case ControlKind::Edit: return "edit";
    case ControlKind::Button: return "button";
  }
  return "static";
}

// `digits` is a minimum width, not a limit: hex(5, 4) gives 0x0005, and a wider value is printed
// in full rather than cut. The longest result, 0x with eight digits, fits the buffer.
std::string hex(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%0*x", digits, value);
  return buffer;
}

std::string quoted(std::string_view bytes) { return "\"" + transcript_escape(bytes) + "\""; }

// Carriage return counts as a blank here, so a script saved with CRLF line ends gives the same
// steps as one with plain newlines. A string of blanks alone comes back empty, which the
// constructor uses to skip blank lines.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// Any run of blanks separates two words, so no empty word is produced and extra spacing in a step
// does not change its word count.
std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> words;
  std::istringstream in{std::string(s)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Decimal or 0x-hex, optionally negative; the whole word must be a number.
std::optional<long long> parse_number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  const char* p = word.c_str();
  // The sign is taken off before the base is chosen, so -0x10 is read as hex 10 and comes out as
  // -16.
  bool negative = *p == '-';
  if (negative) ++p;
  int base = (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) ? 16 : 10;
  if (base == 16) p += 2;
  // Catches a lone "-" or "0x", where no digits follow; strtoull would not report these as errors.
  if (*p == '\0') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long value = std::strtoull(p, &end, base);
  // strtoull accepts a sign of its own, so the test of *p refuses words such as "--5" and "+5".
  // The errno test, which relies on errno being cleared above, refuses values too large for 64
  // bits.
  if (errno != 0 || *end != '\0' || *p == '-' || *p == '+') return std::nullopt;
  return negative ? -(long long)value : (long long)value;
}

// Only buttons count: an id that belongs to a static text or an edit box gives false, so a box
// step cannot press something that is not a button.
bool has_control(const DialogView& view, int id) {
  for (const auto& c : view.controls) {
    if (c.id == id && c.kind == ControlKind::Button) return true;
  }
  return false;
}

// The value begins with a quote but does not end with one, as in "Mono",16,400,0x31.
// parse_transcript_line therefore keeps it as written, quotes and escapes included, instead of
// unescaping it.
std::string font_field(HFONT font) {
  auto info = gdi::font_info(font);
  if (!info) return "none";
  return quoted(info->face) + "," + std::to_string(info->height) + "," + std::to_string(info->weight) + "," +
         hex(info->pitch_and_family, 2);
}

}  // namespace

// ---- escaping ---------------------------------------------------------------
std::string transcript_escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // The bytes are read as unsigned char because a negative char would be widened to int and print
  // as ffffff80 instead of 80.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back((char)c);
        } else {
          // Holds exactly one escape: the backslash, the x, two digits and the terminating NUL.
          char buffer[5];
          std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
          out += buffer;
        }
    }
  }
  return out;
}

std::optional<std::string> transcript_unescape(std::string_view escaped) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // Steps onto the character after the backslash; a backslash at the very end has nothing to
    // escape and makes the whole string malformed.
    if (++i >= escaped.size()) return std::nullopt;
    switch (escaped[i]) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'x': {
        if (i + 2 >= escaped.size()) return std::nullopt;  // needs exactly two digits
        std::string digits(escaped.substr(i + 1, 2));
        if (!isxdigit((unsigned char)digits[0]) || !isxdigit((unsigned char)digits[1])) return std::nullopt;
        out.push_back((char)std::strtoul(digits.c_str(), nullptr, 16));
        // Skips the two digits; the loop's own ++i then leaves the last of them. For \x41 that
        // moves i from the x to the 1, and then past it.
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Each round takes one item: text ended by a space or the end of the line is a word, text ended by
// '=' is a key whose value follows. Words are collected wherever they stand, so the tail of an
// abort line ("does not close on cancel") lands in `words` after its serial field. If a key occurs
// twice the later value wins, and an empty line gives an empty result.
std::optional<TranscriptLine> parse_transcript_line(std::string_view line) {
  TranscriptLine result;
  size_t i = 0, n = line.size();
  while (i < n) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < n && line[i] != ' ' && line[i] != '=') ++i;
    if (i >= n || line[i] == ' ') {
      result.words.emplace_back(line.substr(start, i - start));
      continue;
    }
    std::string key(line.substr(start, i - start));
    ++i;  // '='
    size_t value_start = i;
    // Inside quotes a space does not end the value, and a backslash takes the next character with
    // it, so an escaped quote is not mistaken for the closing one.
    if (i < n && line[i] == '"') {
      size_t j = i + 1;
      while (j < n && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
      if (j >= n) return std::nullopt;  // no closing quote
      size_t k = j + 1;
      while (k < n && line[k] != ' ') ++k;
      // The value is unescaped only if the closing quote is followed by a space or the end of the
      // line. With more text attached, as in the font field, the else branch keeps the whole of it
      // raw, up to the next space.
      if (k == j + 1) {
        auto text = transcript_unescape(line.substr(i + 1, j - i - 1));
        if (!text) return std::nullopt;
        result.fields[key] = *text;
      } else {
        result.fields[key] = std::string(line.substr(value_start, k - value_start));
      }
      i = k;
    } else {
      while (i < n && line[i] != ' ') ++i;
      result.fields[key] = std::string(line.substr(value_start, i - value_start));
    }
  }
  return result;
}

// ---- the backend ------------------------------------------------------------
ScriptedBackend::ScriptedBackend(std::string_view script) {
  int number = 0;
  size_t pos = 0;
  // `<=` lets the text after the last newline through as a line of its own. When no newline is
  // left, end becomes the script's size, so pos ends one past it and the loop stops. An empty
  // script makes one round and adds no step.
  while (pos <= script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string_view::npos) end = script.size();
    // Counted before blank lines and comments are dropped, so the line=<n> of a note is the line
    // number in the script file, starting at 1.
    ++number;
    std::string text = trim(script.substr(pos, end - pos));
    if (!text.empty() && text[0] != '#') m_steps.push_back(Step{number, text});
    pos = end + 1;
  }
}

ScriptedBackend::~ScriptedBackend() = default;

// Only a script that cannot be opened is an error. An empty one gives a backend without steps,
// which answers every request with cancel. `error` may be null.
std::unique_ptr<ScriptedBackend> ScriptedBackend::from_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the script " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return std::make_unique<ScriptedBackend>(text.str());
}

bool ScriptedBackend::open_transcript_file(const std::string& path, std::string* error) {
  // O_APPEND keeps what the file already holds, so several runs can write to one transcript. Lines
  // noted before this call are kept in memory only and are not copied to the file.
  posix::UniqueFd fd = posix::open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!fd) {
    if (error) *error = "cannot open the transcript " + path + ": " + std::strerror(errno);
    return false;
  }
  m_transcript_fd = std::move(fd);
  return true;
}

void ScriptedBackend::note(std::string line) {
  if (m_transcript_fd) {
    // The newline is joined on first so that the line and its end are handed over in one piece.
    // This copy must be made before `line` is moved into the vector below.
    std::string out = line + "\n";
    size_t done;
    posix::write_full(m_transcript_fd.get(), out.data(), out.size(), &done);
  }
  m_transcript.push_back(std::move(line));
}

void ScriptedBackend::describe(const char* event, const DialogView& view) {
  std::string head = std::string(event) + " " + view_word(view.kind) + " serial=" + std::to_string(view.serial) +
                     " caption=" + quoted(view.caption);
  if (view.kind == ViewKind::Dialog) {
    head += " x=" + std::to_string(view.x) + " y=" + std::to_string(view.y) +
            " width=" + std::to_string(view.width_px) + " height=" + std::to_string(view.height_px) +
            " cx=" + std::to_string(view.cx) + " cy=" + std::to_string(view.cy) + " style=" + hex(view.style, 8);
  } else {
    std::string text;
    // A box has no text field of its own: its text is that of its first static control, or empty
    // if it has none.
    for (const auto& c : view.controls) {
      if (c.kind == ControlKind::Static) {
        text = c.text;
        break;
      }
    }
    head += " type=" + hex(view.box_type, 4) + " text=" + quoted(text);
  }
  note(std::move(head));
  // Control lines are written for boxes as well as dialogs, in the order of view.controls,
  // directly after the head line. Their serial ties them to it.
  for (const auto& c : view.controls) {
    note("control serial=" + std::to_string(view.serial) + " id=" + std::to_string(c.id) + " kind=" +
         kind_word(c.kind) + " focused=" + (c.focused ? "1" : "0") + " default=" + (c.is_default ? "1" : "0") +
         " sel=" + std::to_string(c.sel_start) + "," + std::to_string(c.sel_end) + " style=" + hex(c.style, 8) +
         " font=" + font_field(c.font) + " text=" + quoted(c.text));
  }
}

void ScriptedBackend::open(const DialogView& view) {
  // Keeps a copy, and the last element counts as the top view, the one read_input answers for.
  m_views.push_back(view);
  describe("open", view);
}

void ScriptedBackend::update(const DialogView& view) {
  // The kept copy is replaced in place, so the view holds its position in the stack. read_input
  // and cancel_for look up buttons in this copy and would work from old controls without it.
  for (auto& v : m_views) {
    if (v.serial == view.serial) v = view;
  }
  describe("update", view);
}

// Writes no line: the result waits here under the view's serial until close() puts it in the close
// line. A second call for the same serial replaces the first result.
void ScriptedBackend::ended(uint64_t serial, intptr_t result) { m_results[serial] = result; }

// Looks the view up by serial, so it need not be the top one. A serial that is not open writes
// nothing, and a view closed without a call to ended() shows result=0.
void ScriptedBackend::close(uint64_t serial) {
  for (auto it = m_views.begin(); it != m_views.end(); ++it) {
    if (it->serial != serial) continue;
    auto result = m_results.find(serial);
    note(std::string("close ") + view_word(it->kind) + " serial=" + std::to_string(serial) +
         " result=" + std::to_string(result == m_results.end() ? 0 : result->second));
    if (result != m_results.end()) m_results.erase(result);
    // Erasing invalidates `it`, so the method must return here rather than continue the loop.
    m_views.erase(it);
    return;
  }
}

void ScriptedBackend::suspend() { note("suspend"); }
void ScriptedBackend::resume() { note("resume"); }

// A dialog's cancel is Esc; a box's is its refusing button, since Esc does
// nothing on a box without Cancel or OK and the script must never hang.
std::optional<Input> ScriptedBackend::cancel_for(const DialogView& view) {
  if (view.kind == ViewKind::Dialog) return Input{InputKind::Cancel, 0};
  // The first of these buttons the box has is pressed: a Yes/No/Cancel box gets Cancel, a Yes/No
  // box No, an Abort/Retry/Ignore box Abort, and a box with OK alone OK.
  for (int id : {IDCANCEL, IDNO, IDABORT, IDOK}) {
    if (has_control(view, id)) return Input{InputKind::Click, id};
  }
  return Input{InputKind::Cancel, 0};
}

// Returns nothing after a post and a cancel for a line it cannot read. For "post Foo | | 273 1
// 0x0" the class is Foo, the title is empty and so matches any, and the numbers are 273, 1 and 0.
// Neither name can contain a '|', since the first two bars are the separators.
std::optional<Input> ScriptedBackend::run_post(const Step& step) {
  std::string rest = step.text.substr(4);  // after "post"
  size_t bar1 = rest.find('|');
  size_t bar2 = bar1 == std::string::npos ? std::string::npos : rest.find('|', bar1 + 1);
  std::vector<std::string> numbers;
  if (bar2 != std::string::npos) numbers = split_words(rest.substr(bar2 + 1));
  std::optional<long long> msg, wparam, lparam;
  // With a bar missing or a wrong count of numbers the three values stay unset and the check below
  // refuses the step. Past that check both bars are known to exist, which the substr calls for
  // class and title depend on.
  if (numbers.size() == 3) {
    msg = parse_number(numbers[0]);
    wparam = parse_number(numbers[1]);
    lparam = parse_number(numbers[2]);
  }
  if (!msg || !wparam || !lparam || *msg < 0 || *msg > 0xFFFFFFFFll) {
    note("bad-step line=" + std::to_string(step.line) + " step=" + quoted(step.text));
    // m_views is not empty here, because read_input, the only caller, returns early when no view
    // is open.
    return cancel_for(m_views.back());
  }
  std::string cls = trim(rest.substr(0, bar1));
  std::string title = trim(rest.substr(bar1 + 1, bar2 - bar1 - 1));
  HWND target = FindWindowA(cls.empty() ? nullptr : cls.c_str(), title.empty() ? nullptr : title.c_str());
  BOOL posted = target ? PostMessageA(target, (UINT)*msg, (WPARAM)*wparam, (LPARAM)*lparam) : FALSE;
  note("post class=" + quoted(cls) + " title=" + quoted(title) + " msg=" + std::to_string(*msg) +
       " wparam=" + std::to_string(*wparam) + " lparam=" + std::to_string(*lparam) + " found=" + (target ? "1" : "0") +
       " result=" + (posted ? "1" : "0"));
  return std::nullopt;  // the loop handles the post before the next step
}

// Returning nullopt means there is no input this time, and the caller is expected to ask again;
// post and wait steps use this to let messages be handled in between. A request takes at most one
// step, and none is taken while no view is open.
std::optional<Input> ScriptedBackend::read_input() {
  if (m_views.empty()) return std::nullopt;
  const DialogView top = m_views.back();
  if (m_next >= m_steps.size()) {
    // The count belongs to one view: a different serial on top starts it again, as does any step
    // taken below. Closing many views one after another by cancel therefore never adds up to the
    // limit.
    if (m_exhausted_serial != top.serial) {
      m_exhausted_serial = top.serial;
      m_exhausted_count = 0;
    }
    note(std::string("exhausted ") + view_word(top.kind) + " cancel");
    // The first 999 requests return a cancel; the 1000th is noted and ends the process instead.
    if (++m_exhausted_count >= kMaxExhaustedCancels) {
      note(std::string("abort ") + view_word(top.kind) + " serial=" + std::to_string(top.serial) +
           " does not close on cancel");
      std::fprintf(stderr, "scripted backend: the script is used up and the %s does not close\n", view_word(top.kind));
      // _Exit runs no atexit handlers and no destructors. The abort line does not depend on them,
      // as note() writes to the transcript file at once.
      std::_Exit(3);
    }
    return cancel_for(top);
  }
  // The step counts as taken from here on, even if it proves bad or mismatched, so a faulty line
  // cannot be met twice. Only a wait that is still holding gives it back.
  const Step step = m_steps[m_next++];
  m_exhausted_count = 0;
  std::vector<std::string> words = split_words(step.text);
  auto bad = [&] {
    note("bad-step line=" + std::to_string(step.line) + " step=" + quoted(step.text));
    return cancel_for(top);
  };
  auto mismatch = [&] {
    note("mismatch line=" + std::to_string(step.line) + " step=" + quoted(step.text) + " view=" + view_word(top.kind));
    return cancel_for(top);
  };

  if (words[0] == "post") return run_post(step);
  if (words[0] == "wait") {
    if (words.size() != 2) return bad();
    // Not taken until the file is there: the loop goes on handling messages
    // (and posts from other processes) meanwhile, asking again shortly.
    if (m_wait_line != step.line) {
      m_wait_line = step.line;
      m_wait_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    }
    bool found = access(words[1].c_str(), F_OK) == 0;
    if (!found && std::chrono::steady_clock::now() < m_wait_deadline) {
      // Gives the step back, so the next request reads this same line again and steps_left() still
      // counts it. Nothing is noted until the wait is over.
      --m_next;
      return std::nullopt;
    }
    m_wait_line = 0;
    note("wait path=" + quoted(words[1]) + " found=" + (found ? "1" : "0"));
    return std::nullopt;
  }
  if (words[0] == "dialog") {
    std::optional<Input> input;
    if (words.size() == 2) {
      const std::string& a = words[1];
      if (a == "enter") input = Input{InputKind::Enter, 0};
      if (a == "cancel") input = Input{InputKind::Cancel, 0};
      if (a == "space") input = Input{InputKind::Space, 0};
      if (a == "tab") input = Input{InputKind::NextControl, 0};
      if (a == "backtab") input = Input{InputKind::PrevControl, 0};
    } else if (words.size() == 3 && words[1] == "click") {
      auto id = parse_number(words[2]);
      if (id && *id >= INT32_MIN && *id <= INT32_MAX) input = Input{InputKind::Click, (int)*id};
    }
    // Wording is checked before the kind of view, so "dialog foo" is a bad step even with a box on
    // top, while "dialog enter" there is a mismatch.
    if (!input) return bad();
    if (top.kind != ViewKind::Dialog) return mismatch();
    std::string echo = "input dialog " + words[1];
    // The id is written in decimal however the script spelled it: "dialog click 0x10" is noted as
    // "input dialog click 16".
    if (input->kind == InputKind::Click) echo += " " + std::to_string(input->control_id);
    note(echo);
    return input;
  }
  if (words[0] == "box") {
    if (words.size() != 2) return bad();
    const std::string& a = words[1];
    std::optional<Input> input;
    if (a == "ok") input = Input{InputKind::Click, IDOK};
    if (a == "yes") input = Input{InputKind::Click, IDYES};
    if (a == "no") input = Input{InputKind::Click, IDNO};
    if (a == "cancel") input = Input{InputKind::Cancel, 0};
    if (!input) return bad();
    if (top.kind != ViewKind::MessageBox) return mismatch();
    // Only clicks need their button to exist. "box cancel" is sent as Esc and passes even on a box
    // without a Cancel button.
    if (input->kind == InputKind::Click && !has_control(top, input->control_id)) return mismatch();
    note("input box " + a);
    return input;
  }
  return bad();
}

}  // namespace platform::testing
