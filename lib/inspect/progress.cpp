#include "inspect/progress.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace inspect {

bool progress_wanted(uint64_t total_bytes) { return total_bytes > kProgressThreshold && ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::string verb, uint64_t total_bytes, bool enabled)
    : m_verb(std::move(verb)), m_total(total_bytes), m_enabled(enabled) {
  std::lock_guard lock(m_mutex);
  draw_locked();
}

Progress::~Progress() { finish(); }

void Progress::advance(uint64_t bytes) {
  std::lock_guard lock(m_mutex);
  m_done += bytes;
  draw_locked();
}

void Progress::finish() {
  std::lock_guard lock(m_mutex);
  if (!m_enabled || m_finished) return;
  m_finished = true;
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::draw_locked() {
  if (!m_enabled || m_finished) return;
  const int percent = m_total == 0 ? 100 : static_cast<int>(m_done * 100 / m_total);
  // Redraw only when the figure changes: a terminal line per file would
  // cost more than the work on payloads of many small files.
  if (percent == m_shown_percent) return;
  m_shown_percent = percent;
  std::fprintf(stderr, "\r%s: %s %3d%% (%.1f of %.1f MB)", program_invocation_short_name, m_verb.c_str(), percent,
               static_cast<double>(m_done) / 1e6, static_cast<double>(m_total) / 1e6);
  std::fflush(stderr);
}

}  // namespace inspect
