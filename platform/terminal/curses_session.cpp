#include "curses_session.h"
#include "terminfo_path.h"

#include <curses.h>
#include <term.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform::terminal {

namespace {

constexpr short kAlertPair = 1;

// The resize handler only raises a flag and wakes the loop; curses learns the
// new size in next_key(), outside signal context.
volatile sig_atomic_t g_resized = 0;
int g_wake_fd = -1;
struct sigaction g_previous_winch;
CursesSession* g_live = nullptr;

void on_winch(int) {
  int saved = errno;
  g_resized = 1;
  if (g_wake_fd >= 0) {
    [[maybe_unused]] ssize_t n = write(g_wake_fd, "w", 1);
  }
  errno = saved;
}

// Whatever way the process ends normally, the terminal is given back.
void restore_at_exit() {
  if (g_live) g_live->stop();
}

void set_cloexec_nonblock(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

const cchar_t* line_drawing(char32_t ch) {
  switch (ch) {
    case glyph::kHorizontal: return WACS_HLINE;
    case glyph::kVertical: return WACS_VLINE;
    case glyph::kTopLeft: return WACS_ULCORNER;
    case glyph::kTopRight: return WACS_URCORNER;
    case glyph::kBottomLeft: return WACS_LLCORNER;
    case glyph::kBottomRight: return WACS_LRCORNER;
    case glyph::kTrack: return WACS_CKBOARD;
    case glyph::kThumb: return WACS_BLOCK;
    case glyph::kArrowUp: return WACS_UARROW;
    case glyph::kArrowDown: return WACS_DARROW;
    default: return nullptr;
  }
}

}  // namespace

namespace {

enum class TypeCheck { Usable, Unusable, Unknown };

// Reads the description of `type` only; nothing is sent to the terminal.
TypeCheck check_type(const char* type, int tty_fd) {
  int error = 0;
  TERMINAL* previous = cur_term;
  const TerminfoSearchPath search_path;
  if (setupterm(type, tty_fd, &error) != OK) {
    set_curterm(previous);
    // 0: the database has no such entry; -1: there is no database at all.
    return error == 0 || error == -1 ? TypeCheck::Unknown : TypeCheck::Unusable;
  }
  TERMINAL* description = cur_term;
  const char* cup = tigetstr("cup");
  bool usable = cup != nullptr && cup != reinterpret_cast<const char*>(-1) && tigetflag("hc") <= 0;
  set_curterm(previous);
  del_curterm(description);
  return usable ? TypeCheck::Usable : TypeCheck::Unusable;
}

}  // namespace

std::string usable_terminal_type(int tty_fd) {
  const char* term = std::getenv("TERM");
  if (!term || !*term) return {};
  switch (check_type(term, tty_fd)) {
    case TypeCheck::Usable: return term;
    case TypeCheck::Unusable: return {};  // "dumb" and its kind say so on purpose
    case TypeCheck::Unknown: break;
  }
  // A newer terminal emulator whose entry this machine lacks (common over
  // ssh) still speaks the xterm dialect; vt100 is the floor every one has.
  for (const char* fallback : {"xterm-256color", "xterm", "vt100"}) {
    if (check_type(fallback, tty_fd) == TypeCheck::Usable) return fallback;
  }
  return {};
}

CursesSession::CursesSession(int tty_fd, std::string type) : m_tty_fd(tty_fd), m_type(std::move(type)) {
  int wake[2];
  if (pipe(wake) != 0) return;
  m_wake[0].reset(wake[0]);
  m_wake[1].reset(wake[1]);
  set_cloexec_nonblock(wake[0]);
  set_cloexec_nonblock(wake[1]);
  posix::UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
  if (!ep) return;
  epoll_event tty_event{};
  tty_event.events = EPOLLIN;
  tty_event.data.fd = m_tty_fd.get();
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = wake[0];
  if (epoll_ctl(ep.get(), EPOLL_CTL_ADD, m_tty_fd.get(), &tty_event) != 0 ||
      epoll_ctl(ep.get(), EPOLL_CTL_ADD, wake[0], &wake_event) != 0)
    return;
  m_wait_fd = std::move(ep);
}

// The descriptors close after stop(), which still needs the terminal.
CursesSession::~CursesSession() { stop(); }

bool CursesSession::start() {
  if (m_screen) return true;
  static bool locale_set = false;
  if (!locale_set) {
    setlocale(LC_ALL, "");
    locale_set = true;
  }
  m_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  // Installed before curses starts, so curses keeps its own handler out.
  g_wake_fd = m_wake[1].get();
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_previous_winch);

  posix::UniqueFd copy(fcntl(m_tty_fd.get(), F_DUPFD_CLOEXEC, 0));
  m_file = copy ? fdopen(copy.get(), "r+") : nullptr;
  if (m_file) copy.release();  // fclose closes it
  if (!m_file) {
    sigaction(SIGWINCH, &g_previous_winch, nullptr);
    return false;
  }
  {
    const TerminfoSearchPath search_path;
    m_screen = newterm(m_type.empty() ? nullptr : m_type.c_str(), m_file, m_file);
  }
  if (!m_screen) {
    fclose(m_file);
    m_file = nullptr;
    sigaction(SIGWINCH, &g_previous_winch, nullptr);
    return false;
  }
  set_term(m_screen);
  if (!std::getenv("ESCDELAY")) set_escdelay(25);
  // Raw: Ctrl-C arrives as a key (Cancel) rather than as a signal.
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Only where the entry is silent: a sequence it names keeps its meaning.
  for (const KeySequence& s : extra_key_sequences())
    if (key_defined(s.sequence) == 0) define_key(s.sequence, s.key);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  curs_set(0);
  m_colour = has_colors();
  if (m_colour) {
    start_color();
    short background = use_default_colors() == OK ? -1 : COLOR_BLACK;
    init_pair(kAlertPair, COLOR_RED, background);
  }
  // Presses act at once; waiting for a release would delay every click.
  mouseinterval(0);
  mmask_t mask = BUTTON1_PRESSED | BUTTON1_CLICKED | BUTTON4_PRESSED;
#ifdef BUTTON5_PRESSED
  mask |= BUTTON5_PRESSED;
#endif
  mousemask(mask, nullptr);

  static bool exit_hook = false;
  if (!exit_hook) {
    std::atexit(restore_at_exit);
    exit_hook = true;
  }
  g_live = this;
  return true;
}

void CursesSession::stop() {
  if (!m_screen) return;
  set_term(m_screen);
  if (!m_suspended) endwin();
  delscreen(m_screen);
  m_screen = nullptr;
  fclose(m_file);
  m_file = nullptr;
  m_suspended = false;
  sigaction(SIGWINCH, &g_previous_winch, nullptr);
  g_wake_fd = -1;
  if (g_live == this) g_live = nullptr;
}

void CursesSession::suspend() {
  if (!m_screen || m_suspended) return;
  def_prog_mode();
  endwin();
  m_suspended = true;
}

void CursesSession::resume() {
  if (!m_screen || !m_suspended) return;
  m_suspended = false;
  reset_prog_mode();
  // The child may have resized the terminal or left its output behind.
  apply_resize();
  invalidate();
}

int CursesSession::width() const { return m_screen ? COLS : 0; }
int CursesSession::height() const { return m_screen ? LINES : 0; }

void CursesSession::show(const Screen& grid) {
  if (!m_screen || m_suspended) return;
  for (int y = 0; y < grid.height() && y < LINES; ++y) {
    for (int x = 0; x < grid.width() && x < COLS; ++x) {
      const Cell& cell = grid.at(x, y);
      attr_t attrs = A_NORMAL;
      short pair = 0;
      if (cell.attr & kAttrReverse) attrs |= A_REVERSE;
      if (cell.attr & kAttrBold) attrs |= A_BOLD;
      if ((cell.attr & kAttrAlert) && m_colour) pair = kAlertPair;
      const cchar_t* special = m_utf8 ? nullptr : line_drawing(cell.ch);
      cchar_t cc;
      if (special) {
        // Copied out first: setcchar clears its target before reading.
        wchar_t wide[CCHARW_MAX + 1] = {};
        attr_t acs_attrs = 0;
        short acs_pair = 0;
        getcchar(special, wide, &acs_attrs, &acs_pair, nullptr);
        setcchar(&cc, wide, acs_attrs | attrs, pair, nullptr);
      } else {
        // Only what the locale can show in one cell goes out; Screen has
        // already turned every control into a visible character.
        wchar_t wide[2] = {static_cast<wchar_t>(cell.ch), 0};
        if (wcwidth(wide[0]) != 1) wide[0] = L'?';
        setcchar(&cc, wide, attrs, pair, nullptr);
      }
      mvwadd_wch(stdscr, y, x, &cc);
    }
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void CursesSession::invalidate() {
  if (m_screen) clearok(curscr, TRUE);
}

TerminalEvent CursesSession::next_event() {
  TerminalEvent event;
  if (!m_screen || m_suspended) return event;
  drain_wake_pipe();
  if (g_resized) {
    g_resized = 0;
    if (apply_resize()) {
      event.key = KEY_RESIZE;
      return event;
    }
  }
  int ch = wgetch(stdscr);
  if (ch == ERR) return event;
  event.key = ch;
  if (ch != KEY_MOUSE) return event;
  event.mouse = true;
  MEVENT m;
  if (getmouse(&m) != OK) return event;
  event.x = m.x;
  event.y = m.y;
  if (m.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) event.action = MouseAction::Press;
  if (m.bstate & BUTTON4_PRESSED) event.action = MouseAction::WheelUp;
#ifdef BUTTON5_PRESSED
  if (m.bstate & BUTTON5_PRESSED) event.action = MouseAction::WheelDown;
#endif
  return event;
}

bool CursesSession::hung_up() const {
  pollfd p{m_tty_fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

void CursesSession::poke() {
  if (m_wake[1]) {
    [[maybe_unused]] ssize_t n = write(m_wake[1].get(), "p", 1);
  }
}

void CursesSession::drain_wake_pipe() {
  char buf[64];
  while (read(m_wake[0].get(), buf, sizeof buf) > 0) {
  }
}

bool CursesSession::apply_resize() {
  winsize ws{};
  if (ioctl(m_tty_fd.get(), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
  resizeterm(ws.ws_row, ws.ws_col);
  return true;
}

}  // namespace platform::terminal
