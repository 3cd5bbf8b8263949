// Progress on standard error for long runs: shown only when standard error
// is a terminal and the work is large, so logs and pipes stay clean.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace inspect {

inline constexpr uint64_t kProgressThreshold = 4 * 1024 * 1024;

// True when standard error is a terminal and `total_bytes` is large enough
// for progress to be worth showing.
bool progress_wanted(uint64_t total_bytes);

class Progress {
 public:
  Progress(std::string verb, uint64_t total_bytes, bool enabled);
  ~Progress();

  // Safe to call from several threads.
  void advance(uint64_t bytes);
  // Ends the line; called by the destructor when not called before.
  void finish();

 private:
  void draw_locked();

  std::mutex m_mutex;
  std::string m_verb;
  uint64_t m_total = 0;
  uint64_t m_done = 0;
  int m_shown_percent = -1;
  bool m_enabled = false;
  bool m_finished = false;
};

}  // namespace inspect
