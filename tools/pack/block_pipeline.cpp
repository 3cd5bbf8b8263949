#include "block_pipeline.h"

#include "res/res_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pack {
namespace {

bool all_zero(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word) return false;
  }
  for (; n; --n)
    if (*p++) return false;
  return true;
}

}  // namespace

Pipeline::Pipeline(std::vector<Job> jobs, std::vector<Source>& sources,
                   std::vector<std::unique_ptr<EntryEncoder>>& encoders, unsigned threads)
    : m_jobs(std::move(jobs)),
      m_made(m_jobs.size()),
      m_sources(sources),
      m_encoders(encoders),
      m_window(2 * size_t{threads} + 1) {
  for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this] { work(); });
}

Pipeline::~Pipeline() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_space.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

Made Pipeline::take(size_t index) {
  std::unique_lock lock(m_mutex);
  m_ready.wait(lock, [&] { return m_made[index].ready; });
  Made made = std::move(m_made[index]);
  m_made[index] = Made{};
  m_taken = index + 1;
  lock.unlock();
  m_space.notify_all();
  return made;
}

void Pipeline::work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(m_mutex);
      m_space.wait(lock, [&] { return m_stop || m_next >= m_jobs.size() || m_next < m_taken + m_window; });
      if (m_stop || m_next >= m_jobs.size()) return;
      index = m_next++;
    }
    Made made = run(m_jobs[index]);
    made.ready = true;
    {
      std::lock_guard lock(m_mutex);
      m_made[index] = std::move(made);
    }
    m_ready.notify_all();
  }
}

Made Pipeline::run(const Job& job) const {
  Made made;
  const Source& source = m_sources[job.entry];
  const EntryEncoder* encoder = m_encoders[job.entry].get();
  const size_t history = encoder ? static_cast<size_t>(std::min<uint64_t>(job.position, encoder->history())) : 0;
  std::vector<uint8_t> buffer;
  std::span<const uint8_t> bytes;  // history, then the block
  if (source.file) {
    buffer.resize(history + job.length);
    if (auto read = source.file->read_at(job.position - history, buffer); !read) {
      made.error = read.error();
      return made;
    }
    bytes = buffer;
  } else {
    bytes = std::span<const uint8_t>(source.memory).subspan(job.position - history, history + job.length);
  }
  if (!encoder) {
    made.zeros = all_zero(bytes);
    made.crc = res::crc32(bytes);
    if (!made.zeros)
      made.piece.bytes = source.file ? std::move(buffer) : std::vector<uint8_t>(bytes.begin(), bytes.end());
    return made;
  }
  auto piece = encoder->encode(bytes.first(history), bytes.subspan(history), job.position);
  if (!piece) {
    made.error = "compression failed: " + piece.error();
    return made;
  }
  made.piece = std::move(*piece);
  return made;
}

}  // namespace pack
