/*
 * Turns setup information between its text form and a SetupInfo, and decides whether what it says
 * can be accepted. Stored bytes come in through ReadStoredSetupInfo, which expands them under a
 * size limit and hands the text to ParseSetupInfo; that fills the SetupInfo line by line and ends
 * in CheckSetupInfo, where the rules between items are kept. FormatSetupInfo goes the other way.
 * Words of the [Tree] section pass through EncodeField and DecodeField, because a raw space in a
 * path would split it in two.
 */
#include "setup_info/setup_info.h"

#include "posix/plain_name.h"
#include "szdd/szdd.h"
#include "text/utf8.h"
#include "zstd/zstd_entry.h"

#include <cstdio>
#include <cstdlib>
#include <set>

namespace setup {

namespace {

// The carriage return counts as blank, so text with CRLF line ends reads like text with plain
// newlines.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Every part between separators, empty ones included; none for "". Written
// without streams: the stub reads setup information too (a tree's --list
// and --extract), and streams bring the C++ locale machinery with them.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  if (s.empty()) return parts;
  // A separator at the end leaves one last empty part: "a/" gives "a" and "". IsSafeRelativePath
  // relies on this to refuse trailing and doubled slashes.
  for (size_t start = 0;;) {
    const size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

// Case matters, and `out` keeps its value when the word is neither of the two, so a default
// survives a failed call.
bool ParseYesNo(const std::string& value, bool& out) {
  if (value != "yes" && value != "no") return false;
  out = value == "yes";
  return true;
}

// Reads one to four octal digits: "0755" runs through 0, 7, 61 and 493. "1777" has valid digits
// but comes to 1023, above 0777 (511), and is refused.
bool ParseMode(const std::string& text, unsigned& mode) {
  if (text.empty() || text.size() > 4) return false;
  mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    mode = mode * 8 + (unsigned)(c - '0');
  }
  return mode <= 0777;  // permission bits only: an installer makes no set-id files
}

bool ParseSize(const std::string& text, uint64_t& size) {
  if (text.empty() || text.size() > 20) return false;
  size = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = (uint64_t)(c - '0');
    // Tested before multiplying, because the product would wrap unnoticed. With size at
    // 1844674407370955161 a further digit 5 still fits and gives UINT64_MAX, while a 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (size > (UINT64_MAX - digit) / 10) return false;
    size = size * 10 + digit;
  }
  return true;
}

// One line of the [Tree] section.
bool ParseTreeLine(const std::string& line, TreeItem& item, std::string& problem) {
  // Empty words are dropped, so several spaces separate like one. The line must not be blank,
  // since words[0] is read unchecked below; ParseSetupInfo trims lines and skips blank ones first.
  std::vector<std::string> words;
  for (const std::string& w : Split(line, ' '))
    if (!w.empty()) words.push_back(w);
  auto decoded = [&](size_t index, std::string& out) {
    if (DecodeField(words[index], out)) return true;
    problem = "bad %-escape in " + words[index];
    return false;
  };
  const std::string& kind = words[0];
  // The word count is part of each test, so a known kind with a word too many or too few falls
  // through to the message at the end.
  if (kind == "folder" && words.size() == 3) {
    item.kind = ItemKind::Folder;
    if (!ParseMode(words[1], item.mode)) return problem = "bad mode " + words[1], false;
    return decoded(2, item.path);
  }
  if (kind == "file" && words.size() == 5) {
    item.kind = ItemKind::File;
    if (!ParseMode(words[1], item.mode)) return problem = "bad mode " + words[1], false;
    if (!ParseSize(words[2], item.size)) return problem = "bad size " + words[2], false;
    // "*" leaves the source empty, which is the mark for a file taken from the solid stream;
    // CheckSetupInfo and InstallItems both test for it.
    if (words[3] != "*") {
      if (!decoded(3, item.source)) return false;
      // The decoded name is tested, so an escape such as %2F is judged as the character it stands
      // for.
      if (!posix::is_plain_name(item.source)) return problem = "source must be a plain file name: " + words[3], false;
    }
    return decoded(4, item.path);
  }
  if (kind == "link" && words.size() == 3) {
    item.kind = ItemKind::Link;
    return decoded(1, item.path) && decoded(2, item.target);
  }
  problem = "expected 'folder MODE PATH', 'file MODE SIZE SOURCE PATH' or 'link PATH TARGET'";
  return false;
}

// A link may climb with leading ".." components, never further than its own
// folder's depth, and then only go down. A ".." after a name could climb out
// through a link to a shallower folder, so it is refused rather than resolved.
bool LinkStaysInside(const std::string& link_path, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  // The depth is the number of folders above the link: for "a/b/link" it is 2, so "../../x" passes
  // and "../../../x" does not. Absolute targets must be dealt with by the caller, because the
  // empty part before a leading slash is skipped like any other.
  const size_t depth = Split(link_path, '/').size() - 1;
  size_t ups = 0;
  bool descending = false;
  for (const std::string& part : Split(target, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descending || ++ups > depth) return false;
    } else {
      descending = true;
    }
  }
  return true;
}

}  // namespace

// Refusing empty and "." parts leaves one spelling for each path: "a/b" passes, "a//b", "a/b/" and
// "./a" do not. The searches for duplicates in CheckSetupInfo compare plain strings and depend on
// that.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
  for (const std::string& part : Split(path, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Space, control bytes, '%' and everything from 0x7F up become '%' and two hex digits, so "a b%"
// turns into "a%20b%25". The bytes are taken as unsigned because a negative char would index
// outside kHex.
std::string EncodeField(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if (c > ' ' && c < 0x7F && c != '%') {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Undoes EncodeField and also takes lower-case digits. On failure `raw` holds what was decoded up
// to the bad escape. "%00" decodes to a NUL byte, which is left for the later checks to refuse.
bool DecodeField(const std::string& encoded, std::string& raw) {
  raw.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      raw += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return false;  // a '%' needs two hex digits after it
    const int high = hex(encoded[i + 1]), low = hex(encoded[i + 2]);
    if (high < 0 || low < 0) return false;
    raw += (char)(high * 16 + low);
    // Steps over the two digits; the loop's own increment passes the '%'.
    i += 2;
  }
  return true;
}

// An empty result means the link is acceptable. Paths are shown encoded, so that odd bytes in them
// cannot garble the message.
std::string LinkProblem(const TreeItem& link, bool allow_absolute) {
  const std::string shown = EncodeField(link.path);
  if (link.target.empty() || link.target.find('\0') != std::string::npos) return "link " + shown + " has no target";
  // Settled before LinkStaysInside is asked, since that function would read "/etc" as the relative
  // "etc".
  if (link.target.front() == '/')
    return allow_absolute ? "" : "link " + shown + " points to the absolute path " + EncodeField(link.target);
  if (!LinkStaysInside(link.path, link.target))
    return "link " + shown + " points outside the destination (" + EncodeField(link.target) + ")";
  return {};
}

// Returns a phrase that the caller puts after the field's name, or an empty string if the text may
// be used. Well-formed UTF-8 is stepped over a whole character at a time, so that its continuation
// bytes are not mistaken for lone control bytes.
std::string FieldProblem(std::string_view text) {
  char what[80];
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(what, sizeof what, "holds the control character 0x%02x", c);
      return what;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    const text::Utf8Decoded d = text::decode_utf8(text, i);
    // ASCII was handled above, so a character up to U+009F here is one of the controls from U+0080
    // on, such as U+009B written as the bytes C2 9B.
    if (d.length != 0 && d.code <= 0x9F) {
      std::snprintf(what, sizeof what, "holds the control character U+%04X", static_cast<unsigned>(d.code));
      return what;
    }
    if (d.length != 0) {
      i += d.length;
      continue;
    }
    // Gives 0 beyond the end, which fails both mask tests below, so a sequence cut short is not
    // read past the text.
    const auto next = [&](size_t k) { return i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : 0; };
    // Surrogates would be ED, then A0 to BF, then 80 to BF. For ED A0 80 the message computes
    // 0xD000 | 0x20 << 6 | 0, which is U+D800.
    if (c == 0xED && (next(1) & 0xE0) == 0xA0 && (next(2) & 0xC0) == 0x80) {
      std::snprintf(what, sizeof what, "holds the surrogate U+%04X, which UTF-8 cannot carry",
                    0xD000u | (next(1) & 0x3Fu) << 6 | (next(2) & 0x3Fu));
      return what;
    }
    // A lone byte from 0x80 to 0x9F is a control character in the ISO 8859 encodings. Those from
    // 0xA0 up pass.
    if (c <= 0x9F) {
      std::snprintf(what, sizeof what, "holds the control character 0x%02x", c);
      return what;
    }
    ++i;  // a byte of another encoding: names need not be UTF-8
  }
  return {};
}

// Stops at the first problem and describes it in `error`. Control characters are looked for before
// the path rules, so the message names the character itself.
bool CheckSetupInfo(const SetupInfo& info, std::string& error) {
  const std::pair<const char*, const std::string*> fields[] = {{"Title", &info.title},
                                                               {"Destination", &info.destination},
                                                               {"RootDestination", &info.root_destination},
                                                               {"Solid", &info.solid}};
  for (const auto& [key, value] : fields)
    if (std::string why = FieldProblem(*value); !why.empty()) return error = std::string(key) + " " + why, false;
  // The flat form's files are items of the destination like the tree's:
  // the same paths may not be named twice, in one section or both.
  std::vector<TreeItem> items = info.tree;
  for (const FileRule& rule : info.files) {
    TreeItem item;
    item.path = rule.target;
    item.source = rule.source;
    item.mode = 0644;
    items.push_back(item);
  }
  std::set<std::string> paths, leaves;  // leaves: files and links, below which nothing may lie
  // Gathered in a pass of its own, so that the order of the items does not matter: a file "a"
  // listed after "a/b" is still found.
  for (const TreeItem& item : items)
    if (item.kind != ItemKind::Folder) leaves.insert(item.path);
  for (const TreeItem& item : items) {
    const std::string shown = EncodeField(item.path);
    if (std::string why = FieldProblem(item.path); !why.empty()) return error = "path " + shown + " " + why, false;
    if (std::string why = FieldProblem(item.source); !why.empty())
      return error = "the source of " + shown + " " + why, false;
    if (std::string why = FieldProblem(item.target); !why.empty())
      return error = "the target of the link " + shown + " " + why, false;
    if (!IsSafeRelativePath(item.path)) return error = "unsafe path " + shown, false;
    if (!paths.insert(item.path).second) return error = "path listed twice: " + shown, false;
    // Tries each folder above the item: for "a/b/c" first "a", then "a/b". An item below a file
    // could not be created, and one below a link would have to be written through it.
    for (size_t slash = item.path.find('/'); slash != std::string::npos; slash = item.path.find('/', slash + 1))
      if (leaves.count(item.path.substr(0, slash)))
        return error = shown + " lies below the file or link " + EncodeField(item.path.substr(0, slash)), false;
    if (item.mode > 0777) return error = "mode of " + shown + " is more than permission bits", false;
    if (item.kind == ItemKind::File && item.source.empty() && info.solid.empty())
      return error = shown + " comes from the solid stream, but no Solid entry is named", false;
    if (item.kind == ItemKind::Link)
      if (std::string why = LinkProblem(item, info.allow_absolute_links); !why.empty()) return error = why, false;
  }
  return true;
}

// Lists are appended to and values written as they are read, so `info` should come in fresh, and
// after a failure it holds part of the text. Line numbers count from 1 and include blank lines and
// comments; errors from CheckSetupInfo carry none.
bool ParseSetupInfo(const std::string& text, SetupInfo& info, std::string& error) {
  std::vector<std::string> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();  // the last line's newline
  std::string section;
  int number = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(number) + ": " + what;
    return false;
  };
  for (std::string line : lines) {
    ++number;
    line = Trim(line);
    // A ';' or '#' opens a comment only at the start of a line; further on it belongs to the
    // value.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unterminated section header");
      // A lone "[" has failed the test above, so the line has at least two characters here and the
      // subtraction cannot wrap.
      section = Trim(line.substr(1, line.size() - 2));
      if (section != "Setup" && section != "Files" && section != "Tree")
        return fail("unknown section [" + section + "]");
      continue;
    }
    if (section == "Tree") {
      TreeItem item;
      std::string problem;
      if (!ParseTreeLine(line, item, problem)) return fail(problem);
      info.tree.push_back(item);
      continue;
    }
    // The first '=' divides the line, so a value may contain more of them but a key cannot.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key = value");
    std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (section == "Setup") {
      // A key given twice keeps its last value.
      if (key == "Title") info.title = value;
      else if (key == "Destination") info.destination = value;
      else if (key == "RootDestination") info.root_destination = value;
      else if (key == "Solid") {
        if (!posix::is_plain_name(value)) return fail("Solid must be a plain file name: " + value);
        info.solid = value;
      } else if (key == "Restart") {
        if (!ParseYesNo(value, info.restart)) return fail("Restart must be yes or no");
      } else if (key == "AllowAbsoluteLinks") {
        if (!ParseYesNo(value, info.allow_absolute_links)) return fail("AllowAbsoluteLinks must be yes or no");
      } else if (key == "KeepFolderModes") {
        if (!ParseYesNo(value, info.keep_folder_modes)) return fail("KeepFolderModes must be yes or no");
      } else {
        return fail("unknown key " + key);
      }
    } else if (section == "Files") {
      FileRule rule;
      rule.source = key;
      // Without a comma this is npos and the whole value is the target. "bin/tool, exec" gives the
      // target "bin/tool" and the option "exec"; a target with a comma cannot be written in this
      // form.
      size_t comma = value.find(',');
      rule.target = Trim(value.substr(0, comma));
      if (comma != std::string::npos) {
        std::string option = Trim(value.substr(comma + 1));
        if (option != "exec") return fail("unknown file option " + option);
        rule.executable = true;
      }
      if (!posix::is_plain_name(rule.source)) return fail("source must be a plain file name: " + rule.source);
      if (!IsSafeRelativePath(rule.target) || rule.target.find('\\') != std::string::npos)
        return fail("target must be a relative path: " + rule.target);
      info.files.push_back(rule);
    } else {
      return fail("entry outside any section");
    }
  }
  if (info.files.empty() && info.tree.empty()) {
    error = "nothing to install (no [Files] and no [Tree])";
    return false;
  }
  return CheckSetupInfo(info, error);
}

// Writes what ParseSetupInfo reads; apart from Restart, yes/no keys appear only when set. Values
// outside [Tree] are written without escapes, so `info` should have passed CheckSetupInfo, which
// refuses the newline that would break a line in two.
std::string FormatSetupInfo(const SetupInfo& info) {
  std::string out = "; What quorin-setup installs; see docs/setup-info.md.\n[Setup]\n";
  out += "Title=" + info.title + "\n";
  out += "Destination=" + info.destination + "\n";
  if (!info.root_destination.empty()) out += "RootDestination=" + info.root_destination + "\n";
  out += std::string("Restart=") + (info.restart ? "yes" : "no") + "\n";
  if (info.allow_absolute_links) out += "AllowAbsoluteLinks=yes\n";
  if (info.keep_folder_modes) out += "KeepFolderModes=yes\n";
  if (!info.solid.empty()) out += "Solid=" + info.solid + "\n";
  if (!info.files.empty()) {
    out += "\n[Files]\n";
    for (const FileRule& rule : info.files)
      out += rule.source + " = " + rule.target + (rule.executable ? ", exec" : "") + "\n";
  }
  if (!info.tree.empty()) {
    out += "\n[Tree]\n";
    char mode[8];
    for (const TreeItem& item : info.tree) {
      std::snprintf(mode, sizeof mode, "%04o", item.mode);
      switch (item.kind) {
        case ItemKind::Folder: out += std::string("folder ") + mode + " " + EncodeField(item.path); break;
        case ItemKind::File:
          // An empty source has to be written as "*": as an empty word it would vanish in
          // ParseTreeLine, leaving four words where five are expected.
          out += std::string("file ") + mode + " " + std::to_string(item.size) + " " +
                 (item.source.empty() ? "*" : EncodeField(item.source)) + " " + EncodeField(item.path);
          break;
        case ItemKind::Link: out += "link " + EncodeField(item.path) + " " + EncodeField(item.target); break;
      }
      out += "\n";
    }
  }
  return out;
}

// The leading bytes decide between zstd, SZDD and plain text, and all three are held to
// kMaxSetupInfoSize.
bool ReadStoredSetupInfo(std::span<const uint8_t> stored, SetupInfo& info, std::string& error) {
  std::vector<uint8_t> text;
  const std::string too_large = "larger than setup information can be (" + std::to_string(kMaxSetupInfoSize) + " bytes)";
  if (zstd_entry::has_magic(stored)) {
    zstd_entry::Header header;
    zstd_entry::Status status = zstd_entry::parse_header(stored, header);
    // The size the header claims is checked before the buffer is allocated, so a false claim
    // cannot ask for more memory than the limit.
    if (status == zstd_entry::Status::Ok && header.content_size > kMaxSetupInfoSize) return error = too_large, false;
    size_t written = 0;
    if (status == zstd_entry::Status::Ok) {
      text.resize(header.content_size);
      status = zstd_entry::decode_head(stored, text, &written);
    }
    // Fewer bytes than the header announced is a failure too; the rest of the buffer would
    // otherwise be parsed as zero bytes.
    if (status != zstd_entry::Status::Ok || written != text.size())
      return error = std::string("cannot be expanded: ") + zstd_entry::status_text(status), false;
  } else if (szdd::has_signature(stored)) {
    szdd::Header header;
    szdd::Status status = szdd::parse_header(stored, header);
    if (status == szdd::Status::Ok && header.expanded_length > kMaxSetupInfoSize) return error = too_large, false;
    if (status == szdd::Status::Ok) status = szdd::decode(stored, text);
    if (status != szdd::Status::Ok) return error = std::string("cannot be expanded: ") + szdd::status_text(status), false;
  } else {
    if (stored.size() > kMaxSetupInfoSize) return error = too_large, false;
    text.assign(stored.begin(), stored.end());
  }
  return ParseSetupInfo(std::string(text.begin(), text.end()), info, error);
}

std::string ExpandHome(const std::string& path) {
  const char* home_env = std::getenv("HOME");
  // getenv gives null when HOME is unset, and a std::string must not be built from null.
  const std::string home = home_env ? home_env : "";
  for (const char* prefix : {"~", "${HOME}", "$HOME"}) {
    const std::string p = prefix;
    // The prefix counts only as a whole first component: with HOME=/home/me, "~/x" becomes
    // "/home/me/x", while "~other/x" and "$HOMEDIR" stay as they are.
    if (path == p || path.rfind(p + "/", 0) == 0) return home + path.substr(p.size());
  }
  return path;
}

}  // namespace setup
