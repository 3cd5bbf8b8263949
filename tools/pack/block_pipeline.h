// The threads that read and encode FILEDATA's blocks, and the order the
// writer takes the results in.
#pragma once

#include "entry_encoder.h"
#include "input_file.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pack {

// One entry's contents: its file, read block by block, or (a converted
// read-me) bytes held in memory.
struct Source {
  std::optional<InputFile> file;
  std::vector<uint8_t> memory;
  uint64_t size = 0;
};

// One block of one entry: the unit of work of the threads.
struct Job {
  size_t entry = 0;
  uint64_t position = 0;
  size_t length = 0;
};

// What a thread made of a job, waiting for the writer.
struct Made {
  bool ready = false;
  std::string error;
  Piece piece;         // encoded, or (a stored entry) the block as it is
  bool zeros = false;  // stored block of zero bytes only
  uint32_t crc = 0;    // stored block's CRC-32
};

// The threads take jobs in table order but never more than `window` ahead
// of the writer, which takes the results in that order: memory holds at most
// `window` blocks, however large the payload.
class Pipeline {
 public:
  Pipeline(std::vector<Job> jobs, std::vector<Source>& sources, std::vector<std::unique_ptr<EntryEncoder>>& encoders,
           unsigned threads);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Job `index`'s result, once made; the writer takes them in order.
  Made take(size_t index);

 private:
  void work();
  Made run(const Job& job) const;

  std::vector<Job> m_jobs;
  std::vector<Made> m_made;
  std::vector<Source>& m_sources;
  std::vector<std::unique_ptr<EntryEncoder>>& m_encoders;
  const size_t m_window;
  std::mutex m_mutex;
  std::condition_variable m_ready, m_space;
  size_t m_next = 0, m_taken = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

}  // namespace pack
