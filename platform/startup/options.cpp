#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::startup {
namespace {

const char* program_name() { return program_invocation_short_name; }

// The options that take no argument, and the action each asks for.
struct Flag {
  const char* name;
  Action action;
};
constexpr Flag kFlags[] = {
    {"--help", Action::Help}, {"--version", Action::Version}, {"--info", Action::Info},
    {"--list", Action::List}, {"--check", Action::Check},
};

Options usage(std::string problem) {
  Options options;
  options.action = Action::Usage;
  options.options_given = true;
  options.problem = std::move(problem);
  return options;
}

// After --unattended: nothing, or "--" and the setup program's arguments.
Options parse_run(int argc, const char* const* argv, int at, Options options) {
  if (at < argc && std::strcmp(argv[at], "--unattended") == 0) {
    options.unattended = true;
    ++at;
  }
  if (at < argc) {
    if (std::strcmp(argv[at], "--") != 0) return usage("unexpected argument '" + std::string(argv[at]) + "'");
    for (++at; at < argc; ++at) options.passed.push_back(argv[at]);
  }
  return options;
}

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') return options;
  options.options_given = true;
  const std::string first = argv[1];
  for (const Flag& flag : kFlags) {
    if (first != flag.name) continue;
    if (argc > 2) return usage(first + " takes no argument");
    options.action = flag.action;
    return options;
  }
  if (first == "--extract" || first.rfind("--extract=", 0) == 0) {
    const bool joined = first.size() > 9;
    if (!joined && argc < 3) return usage("--extract needs a folder");
    if (argc > (joined ? 2 : 3)) return usage("--extract takes one folder");
    options.action = Action::Extract;
    options.dir = joined ? first.substr(10) : argv[2];
    if (options.dir.empty()) return usage("--extract needs a folder");
    return options;
  }
  if (first == "--unattended" || first == "--") return parse_run(argc, argv, 1, options);
  return usage("unrecognised option '" + first + "'");
}

void print_usage_error(const std::string& problem) {
  std::fprintf(stderr,
               "%s: %s\n"
               "Usage: %s [--help | --version | --info | --list | --check | --extract DIR |\n"
               "       %*s [--unattended] [-- ARGUMENT...]]\n"
               "Try '%s --help' for more information.\n",
               program_name(), problem.c_str(), program_name(), static_cast<int>(std::strlen(program_name())), "",
               program_name());
}

std::string help_text(const std::string& title) {
  const std::string name = program_name();
  return "Usage: " + name + " [OPTION]\n" + (title.empty() ? name : title) +
         ": a self-extracting installer.\n"
         "Started without options, it unpacks its files into a private folder in the temporary\n"
         "directory, shows its read-me (in this terminal, or as a window on the desktop when\n"
         "started without one), runs its setup program on Continue, waits for it and removes\n"
         "the files again.\n"
         "\n"
         "Options, read only as the first argument:\n"
         "  --help           show this help and exit\n"
         "  --version        show the version of the installer's stub and exit\n"
         "  --info           what the installer holds: title, architecture, entries, the tree,\n"
         "                   who signed it\n"
         "  --list           the entries and, for a tree, every path with its mode and size\n"
         "  --check          check the installer's integrity, its table and every entry,\n"
         "                   decoding each one and writing nothing\n"
         "  --extract DIR    write the entries (for a tree, the tree) into DIR, which must not\n"
         "                   exist or be empty, and run nothing (makeself's --noexec --target)\n"
         "  --unattended     install with no dialogs, as QUORIN_SFX_UNATTENDED=1 does\n"
         "  -- ARGUMENT...   install as usual, and give the arguments to the setup program after\n"
         "                   the working folder (quorin-setup takes --prefix DIR)\n"
         "--help, --version, --info, --list, --check and --extract show no dialog, make no\n"
         "working folder and run nothing. Any other first argument that begins with '-' is an\n"
         "error (exit status 2), so that a mistyped option never installs.\n"
         "\n"
         "Environment:\n"
         "  QUORIN_SFX_UNATTENDED=1     no dialogs: the read-me and every box take their default\n"
         "                              answer, printed on standard error, and the exit status\n"
         "                              says what happened\n"
         "  QUORIN_SFX_ALLOW_RESTART=1  lets an unattended run restart the computer when the\n"
         "                              setup program asks for it (refused otherwise)\n"
         "  QUORIN_SETUP_PREFIX=DIR     where quorin-setup installs (default ~/.local, or the\n"
         "                              installer's own choice as root)\n"
         "  TMPDIR                      where the working folder is made (default /tmp)\n"
         "  DISPLAY, WAYLAND_DISPLAY    the desktop the dialogs appear on without a terminal\n"
         "  DBUS_SYSTEM_BUS_ADDRESS     the system bus a restart is asked for on\n"
         "  XDG_CONFIG_HOME             holds quorin-sfx/trusted.d (default ~/.config)\n"
         "\n"
         "Signatures: a signed installer is checked before it runs, lists, checks or unpacks\n"
         "anything, against the publishers' keys (*.pub) pinned in /etc/quorin-sfx/trusted.d and\n"
         "$XDG_CONFIG_HOME/quorin-sfx/trusted.d. One changed since it was signed by a pinned key\n"
         "is refused; with \"signatures = required\" in /etc/quorin-sfx/policy, so are unsigned\n"
         "installers and those signed by a key not pinned.\n"
         "\n"
         "Exit status:\n"
         "  0    done; an installation without QUORIN_SFX_UNATTENDED exits 0 unless refused (124)\n"
         "  2    an unknown option or wrong arguments: nothing was done\n"
         "  120  the installer's files are missing or damaged (--check gives the reason)\n"
         "  121  the files could not be written (--extract: DIR is not empty, a full disk, ...)\n"
         "  122  unattended: there is no setup program, or it could not be started\n"
         "  123  unattended: cancelled by a termination signal\n"
         "  124  the signature check refused the installer (the reason is on standard error)\n"
         "  125  unattended: the setup program or the working folder was swapped after extraction\n"
         "       (another user's doing): nothing was installed\n"
         "  any other: unattended, the setup program's own (quorin-setup: 1 failed, 2 cancelled,\n"
         "       3 bad information file)\n";
}

}  // namespace platform::startup
