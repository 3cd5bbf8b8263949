/*
 * Builds an installer's payload: FILEDATA goes to a sink as it is made, while the table and the
 * caption are returned once the offsets are known. stream_payload first plans the entries, opens
 * the inputs, converts a UTF-8 read-me and examines the setup program, so a refusal there comes
 * before the sink sees a byte. Pipeline threads then read and encode blocks in parallel, while the
 * calling thread takes the results in table order and alone writes to the sink. build_payload
 * follows the same path with a sink that collects in memory.
 */
#include "payload_builder.h"

#include "res/res_image.h"
#include "text/windows1252.h"

#include "entry_encoder.h"
#include "entry_name.h"
#include "file_table.h"
#include "input_file.h"
#include "mapped_file.h"
#include "progress.h"
#include "setup_check.h"
#include "verify.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace pack {
namespace {

// Ceiling for one input's size and for FILEDATA as a whole, whose offsets are 32-bit.
constexpr uint64_t kMax32 = UINT32_MAX;
// 2147483647 bytes, applied to compressed entries that the installer itself expands, so not to
// --compress or --store.
constexpr uint64_t kMaxExpanded = INT32_MAX;
// A read-me is converted to the installer's code page in memory, so only up
// to this size; the dialog shows far less.
constexpr uint64_t kReadmeConvertLimit = 16 * 1024 * 1024;

// An entry after its checks, before its file is opened. `request` points into the caller's
// entries, which must outlive the plan.
struct Planned {
  const EntryRequest* request = nullptr;
  std::string name;            // as stored in the table
  uint8_t last_char = 0;       // recorded in the SZDD header
  std::optional<Codec> codec;  // none: stored as it is
  uint64_t input_size = 0;
};

// Trailing slashes go first, so "dir/setup.exe/" gives "setup.exe". A lone "/" gives an empty
// name, which is left to name_problem.
std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 127 may be; hence the
  // cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Settles an entry's stored name, codec and size from its request and the file's metadata, without
// reading the contents. The limits run from the widest to the narrowest, so the message names the
// first one exceeded.
Result<Planned> plan_entry(const EntryRequest& request, Codec codec) {
  Planned plan;
  plan.request = &request;
  const std::string where = std::string(option_for(request.kind)) + " " + request.path;
  const std::string name = request.name.empty() ? base_name(request.path) : request.name;
  if (std::string why = name_problem(name); !why.empty())
    return fail(where + ": " + why + (request.name.empty() ? "; give another with --name" : ""));
  plan.name = name;
  // The setup program expands --compress entries itself, with LZ32 or its peers: SZDD.
  if (request.kind != EntryKind::Store) plan.codec = request.kind == EntryKind::Compress ? Codec::Szdd : codec;
  if (request.kind == EntryKind::Compress) plan.name = compressed_name(name, &plan.last_char);

  auto size = regular_file_size(request.path);
  // regular_file_size starts its message with the path, a colon and a space; `where` already names
  // the path, so that prefix is cut. For "a.txt: not a regular file" the cut is 5 + 2 characters.
  if (!size) return fail(where + ": " + size.error().substr(request.path.size() + 2));
  // The table's size field, and the SZDD header's length, are 32 bits.
  if (*size > kMax32)
    return fail(where + ": the file is " + std::to_string(*size) + " bytes, more than an entry can hold (4 GiB - 1)");
  // The encoder keeps a little headroom below the 32-bit length.
  if (plan.codec && *size > max_encode_input(*plan.codec))
    return fail(where + ": the file is " + std::to_string(*size) + " bytes, more than can be compressed (" +
                std::to_string(max_encode_input(*plan.codec)) + "); use --store");
  // LZ32 reports the expanded length as a signed 32-bit number: the installer
  // could not expand a larger entry, so no such installer is made.
  if (plan.codec && request.kind != EntryKind::Compress && *size > kMaxExpanded)
    return fail(where + ": the file is " + std::to_string(*size) + " bytes, more than the installer can expand (" +
                std::to_string(kMaxExpanded) + "); use --store");
  plan.input_size = *size;
  return plan;
}

// Reports what is legal but probably unintended; nothing here stops the build. `warnings` must not
// be null.
void warn_about_roles(const std::vector<Planned>& plans, std::vector<std::string>* warnings) {
  const auto count = [&](EntryKind kind) {
    return std::count_if(plans.begin(), plans.end(), [&](const Planned& p) { return p.request->kind == kind; });
  };
  if (count(EntryKind::Readme) == 0)
    warnings->push_back("no --readme entry: the read-me box of the installer will be empty");
  if (count(EntryKind::Setup) > 1)
    warnings->push_back("several --setup entries: the installer starts the last of them");
  if (count(EntryKind::Readme) > 1)
    warnings->push_back("several --readme entries: the installer shows the last of them");
  // Each entry is compared with the earlier ones by stored name, ignoring case, and the search
  // ends at its first match. For A.TXT, b.txt, a.txt the one warning names entries 1 and 3.
  for (size_t i = 0; i < plans.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (lower(plans[i].name) == lower(plans[j].name)) {
        warnings->push_back("duplicate entry name '" + printable(plans[i].name) + "' (entries " +
                            std::to_string(j + 1) + " and " + std::to_string(i + 1) +
                            "): the later file replaces the earlier one when extracted");
        break;
      }
}

}  // namespace

// FIE_EXPAND goes with exactly the kinds for which plan_entry uses the chosen codec. A --compress
// entry is compressed too but carries no flag, since the setup program expands it.
uint32_t flags_for(EntryKind kind) {
  switch (kind) {
    case EntryKind::Readme: return FIE_README | FIE_EXPAND;
    case EntryKind::Setup: return FIE_SETUP | FIE_EXPAND;
    case EntryKind::Expand: return FIE_EXPAND;
    case EntryKind::Compress:
    case EntryKind::Store: return 0;
  }
  return 0;
}

// The option's spelling also opens the error messages about an entry, so the user can find it on
// the command line.
const char* option_for(EntryKind kind) {
  switch (kind) {
    case EntryKind::Readme: return "--readme";
    case EntryKind::Setup: return "--setup";
    case EntryKind::Expand: return "--expand";
    case EntryKind::Compress: return "--compress";
    case EntryKind::Store: return "--store";
  }
  return "?";
}

// The caption is stored as the installer shows it: Windows-1252 and a NUL.
std::vector<uint8_t> encode_title(std::string_view title) {
  // A successful result holds at least the NUL, so an empty vector can only mean that the caption
  // could not be converted.
  const Title converted = convert_title(title);
  if (!converted.problem.empty()) return {};
  std::vector<uint8_t> out(converted.ansi.begin(), converted.ansi.end());
  out.push_back(0);
  return out;
}

namespace {

// One entry's contents: its file, read block by block, or (a converted
// read-me) bytes held in memory.
struct Source {
  // Set until a read-me is converted; from then on `memory` holds the contents. `size` describes
  // whichever of the two is in use.
  std::optional<InputFile> file;
  std::vector<uint8_t> memory;
  uint64_t size = 0;
};

// One block of one entry: the unit of work of the threads.
struct Job {
  // Index shared by the plans, sources and encoders; `position` counts input bytes from the start
  // of that entry.
  size_t entry = 0;
  uint64_t position = 0;
  size_t length = 0;
};

// What a thread made of a job, waiting for the writer.
struct Made {
  // Set under the pipeline's mutex together with the rest, so the writer sees a whole result or
  // none.
  bool ready = false;
  std::string error;
  Piece piece;         // encoded, or (a stored entry) the block as it is
  bool zeros = false;  // stored block of zero bytes only
  uint32_t crc = 0;    // stored block's CRC-32
};

// Tests eight bytes at a time, then the tail: 19 bytes are two words and three single bytes.
// memcpy avoids an unaligned read. An empty span counts as zeros.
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

// The threads take jobs in table order but never more than `window` ahead
// of the writer, which takes the results in that order: memory holds at most
// `window` blocks, however large the payload.
class Pipeline {
 public:
  Pipeline(std::vector<Job> jobs, std::vector<Source>& sources, std::vector<std::unique_ptr<EntryEncoder>>& encoders,
           unsigned threads)
      : m_jobs(std::move(jobs)),
        m_made(m_jobs.size()),
        m_sources(sources),
        m_encoders(encoders),
        m_window(2 * size_t{threads} + 1) {
    // Threads start in the body, once the members they use have been initialised.
    for (unsigned t = 0; t < threads; ++t) m_threads.emplace_back([this] { work(); });
  }
  ~Pipeline() {
    {
      // The flag is set under the mutex so that a worker about to wait cannot miss the wake-up.
      // Workers finish the block in hand before they are joined, which matters when stream_payload
      // returns early on an error.
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_space.notify_all();
    for (std::thread& thread : m_threads) thread.join();
  }

  // Job `index`'s result, once made; the writer takes them in order.
  Made take(size_t index) {
    // Indices must run 0, 1, 2 and so on: m_taken is what moves the window, and a result can be
    // taken only once because its slot is cleared.
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_made[index].ready; });
    Made made = std::move(m_made[index]);
    // A moved-from slot may still say it is ready; a fresh one does not, and holds no block
    // memory.
    m_made[index] = Made{};
    m_taken = index + 1;
    lock.unlock();
    // More than one worker may be waiting for room, and the destructor's stop uses the same
    // condition.
    m_space.notify_all();
    return made;
  }

 private:
  // Each worker claims the next index under the lock, does the work without it, and takes it again
  // to publish, so blocks may be finished in a different order from the one they were claimed in.
  void work() {
    for (;;) {
      size_t index;
      {
        std::unique_lock lock(m_mutex);
        // With 4 threads the window is 9: jobs 0 to 8 may start before anything is taken, and job
        // 9 once job 0 has been. The job the writer waits for is always inside the window, so the
        // two sides cannot block each other.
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

  // Runs without the mutex, on several threads at once, even for blocks of one entry; sources and
  // encoders are therefore only read here. Failures are carried in `error` for the writer to
  // report in table order.
  Made run(const Job& job) {
    Made made;
    const Source& source = m_sources[job.entry];
    const EntryEncoder* encoder = m_encoders[job.entry].get();
    // The encoder may look back at input before the block, but not past the entry's start. With a
    // history of 100 and blocks of 64, the blocks at 0, 64 and 128 get 0, 64 and 100 bytes; the
    // last reads from position 28.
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
      // `bytes` may view `buffer`, so both the test and the CRC come before the buffer is moved
      // away. A zero block carries no bytes; the writer recreates or skips it from the job's
      // length.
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

  // Declared before m_made, whose size is taken from it during initialisation.
  std::vector<Job> m_jobs;
  std::vector<Made> m_made;
  // References to stream_payload's vectors, which must not be resized while the threads run.
  std::vector<Source>& m_sources;
  std::vector<std::unique_ptr<EntryEncoder>>& m_encoders;
  const size_t m_window;
  std::mutex m_mutex;
  std::condition_variable m_ready, m_space;
  // m_next is the next job to hand out, m_taken the number the writer has consumed; both are
  // guarded by m_mutex.
  size_t m_next = 0, m_taken = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

std::string where_of(const Planned& plan) {
  return std::string(option_for(plan.request->kind)) + " " + plan.request->path;
}

}  // namespace

Result<StreamedPayload> stream_payload(std::string_view title, std::span<const EntryRequest> entries,
                                       const BuildOptions& options, FiledataSink& sink,
                                       std::vector<std::string>* warnings) {
  // Checked before any file is touched, so encode_title cannot come back empty at the end.
  if (const Title checked = convert_title(title); !checked.problem.empty()) return fail(checked.problem);
  if (entries.empty()) return fail("no entries: give at least one of --readme, --setup, --expand, --compress, --store");

  std::vector<Planned> plans;
  uint64_t stored_total = 0;  // a lower bound of FILEDATA's size, known before reading
  uint64_t input_total = 0;
  for (const EntryRequest& request : entries) {
    auto plan = plan_entry(request, options.codec);
    if (!plan) return fail(plan.error());
    // A compressed entry counts only its smallest possible size, so this sum never refuses a
    // payload that might fit. The exact limit is enforced as bytes are written.
    stored_total += plan->codec ? min_encoded_size(*plan->codec) : plan->input_size;
    input_total += plan->input_size;
    plans.push_back(std::move(*plan));
  }
  if (stored_total > kMax32)
    return fail("the entries take more than 4 GiB - 1 bytes: their offsets would not fit 32 bits");
  if (std::none_of(entries.begin(), entries.end(), [](const EntryRequest& e) { return e.kind == EntryKind::Setup; }))
    return fail("no --setup entry: the installer would have no program to start");
  warn_about_roles(plans, warnings);

  // Every input is opened, and its size taken, before anything is read.
  std::vector<Source> sources(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    auto file = InputFile::open(plans[i].request->path);
    if (!file) return fail(std::string(option_for(plans[i].request->kind)) + " " + file.error());
    // The limits in plan_entry were checked against the earlier size, so a different one would
    // bypass them.
    if (file->size() != plans[i].input_size)
      return fail(where_of(plans[i]) + ": the file changed size while the packer looked at it");
    sources[i].size = file->size();
    sources[i].file = std::move(*file);
  }

  // A read-me is stored as the installer shows it: a UTF-8 one in Windows-1252.
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].request->kind != EntryKind::Readme) continue;
    const std::string where = where_of(plans[i]);
    Source& source = sources[i];
    if (source.size > kReadmeConvertLimit) {
      warnings->push_back(where + ": the read-me is " + std::to_string(source.size) +
                          " bytes, too large to be converted to Windows-1252; stored as it is");
    } else {
      std::vector<uint8_t> bytes(static_cast<size_t>(source.size));
      if (auto read = source.file->read_at(0, bytes); !read)
        return fail(std::string(option_for(plans[i].request->kind)) + " " + read.error());
      const AnsiText ansi = utf8_to_ansi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // Text not recognised as UTF-8 is stored unchanged; only UTF-8 with a character that cannot
      // be converted is refused.
      if (ansi.utf8 && !ansi.problem.empty())
        return fail(where +
                    ": the read-me is UTF-8 and has a character that Windows-1252, the installer's code "
                    "page, lacks: " +
                    ansi.problem);
      if (ansi.utf8 && ansi.ansi.size() != bytes.size()) {
        bytes.assign(ansi.ansi.begin(), ansi.ansi.end());
        warnings->push_back(where + ": converted from UTF-8 to Windows-1252, the code page the installer shows");
      }
      // The size must follow the conversion, since the jobs are cut from it; dropping the file
      // makes the workers read from memory.
      source.size = bytes.size();
      source.memory = std::move(bytes);
      source.file.reset();
    }
    if (source.size > payload::kReadmeShown)
      warnings->push_back(where + ": the read-me is " + std::to_string(source.size) +
                          " bytes; the dialog shows only the first " + std::to_string(payload::kReadmeShown));
  }

  // The setup program the installer starts is the last one.
  std::optional<size_t> setup;
  // Counts down to find the last one. The check for a missing --setup has already returned, so
  // `setup` always holds a value from here on.
  for (size_t i = plans.size(); i-- > 0;)
    if (plans[i].request->kind == EntryKind::Setup) {
      setup = i;
      break;
    }
  {
    const Source& source = sources[*setup];
    // A file shorter than kSetupHeadSize is read whole, and setup_problem judges what there is.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.size, kSetupHeadSize)));
    if (source.file) {
      if (auto read = source.file->read_at(0, head); !read)
        return fail(std::string(option_for(plans[*setup].request->kind)) + " " + read.error());
    } else {
      std::copy_n(source.memory.begin(), head.size(), head.begin());
    }
    if (std::string why = setup_problem(head, options.machine); !why.empty())
      return fail(where_of(plans[*setup]) + ": " + why);
  }

  // hardware_concurrency may return 0 when it cannot tell, hence the floor of one.
  unsigned threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<EntryEncoder>> encoders(plans.size());
  std::vector<Job> jobs;
  // Entry i owns the jobs from first_job[i] up to first_job[i + 1]; the extra last element closes
  // the final range. Entries of 3, 0 and 2 blocks give 0, 3, 3, 5.
  std::vector<size_t> first_job(plans.size() + 1, 0);
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].codec)
      encoders[i] =
          make_encoder(*plans[i].codec, sources[i].size, EncodeSettings{plans[i].last_char, options.level, threads});
    first_job[i] = jobs.size();
    const uint64_t block = encoders[i] ? encoders[i]->block_size() : kBlockSize;
    // An input of 10 bytes with blocks of 4 gives lengths 4, 4 and 2. An empty input gives no job,
    // yet still gets its table row.
    for (uint64_t at = 0; at < sources[i].size; at += block)
      jobs.push_back({i, at, static_cast<size_t>(std::min<uint64_t>(block, sources[i].size - at))});
  }
  first_job[plans.size()] = jobs.size();

  // More threads than jobs would have nothing to do: 8 threads and 3 jobs make 3 workers.
  const unsigned workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(threads, jobs.size())));
  Progress progress("packing", input_total, progress_wanted(input_total));
  // Takes a copy of the jobs, as the loop below still needs their lengths. Declared after the
  // sources and encoders, it is destroyed, and its threads joined, before them on every return.
  Pipeline pipeline(jobs, sources, encoders, workers);

  StreamedPayload result;
  std::vector<uint8_t> setup_head;
  std::vector<Row> rows;
  std::vector<uint8_t> out;
  uint64_t total = 0;
  for (size_t i = 0; i < plans.size(); ++i) {
    const std::string where = where_of(plans[i]);
    uint64_t size = 0;
    // Written bytes go to the sink, into the CRC, and (the setup entry) into
    // the head the final check reads.
    const auto emit = [&](std::span<const uint8_t> bytes) -> Status {
      // `total` covers the finished entries and `size` the current one, so their sum is the offset
      // the next byte would have.
      if (total + size + bytes.size() > kMax32)
        return fail(where + ": the entries take more than 4 GiB - 1 bytes: offsets would not fit 32 bits");
      // The head may be gathered over several calls, each adding no more than is still lacking.
      if (i == *setup && setup_head.size() < kSetupStoredHead)
        setup_head.insert(setup_head.end(), bytes.begin(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(bytes.size(), kSetupStoredHead - setup_head.size())));
      result.filedata_crc = res::crc32(bytes, result.filedata_crc);
      size += bytes.size();
      return sink.write(bytes);
    };
    const auto flush = [&]() -> Status {
      Status written = emit(out);
      out.clear();
      return written;
    };
    EntryEncoder* encoder = encoders[i].get();
    // What begin puts in `out` waits for the first flush. With an empty input there is no join,
    // and the flush after finish sends it.
    if (encoder) encoder->begin(out);
    for (size_t t = first_job[i]; t < first_job[i + 1]; ++t) {
      Made made = pipeline.take(t);
      if (!made.error.empty()) return fail(where + ": " + made.error);
      if (encoder) {
        if (auto joined = encoder->join(made.piece, out); !joined)
          return fail(where + ": compression failed: " + joined.error());
        // Flushed after every block, so `out` does not grow with the entry.
        if (auto written = flush(); !written) return fail(written.error());
      } else if (made.zeros && i != *setup) {
        // Skipped bytes do not go through emit, so the limit, the CRC and the size are handled
        // here.
        if (total + size + jobs[t].length > kMax32)
          return fail(where + ": the entries take more than 4 GiB - 1 bytes: offsets would not fit 32 bits");
        if (auto skipped = sink.skip_zeros(jobs[t].length); !skipped) return fail(skipped.error());
        // Joins the CRC so far with the block's own, using only its length, so the zeros need not
        // be produced.
        result.filedata_crc = res::crc32_combine(result.filedata_crc, made.crc, jobs[t].length);
        size += jobs[t].length;
      } else {
        // The worker left out the bytes of a zero block; the setup entry needs them back.
        if (made.zeros) made.piece.bytes.assign(jobs[t].length, 0);
        if (auto written = emit(made.piece.bytes); !written) return fail(written.error());
      }
      progress.advance(jobs[t].length);
    }
    if (encoder) {
      if (auto finished = encoder->finish(out); !finished)
        return fail(where + ": compression failed: " + finished.error());
      if (auto written = flush(); !written) return fail(written.error());
      // Every block of the entry has been taken from the threads: its
      // encoder, and whatever memory its codec holds, can go.
      encoders[i].reset();
    }
    // The offset is `total` before this entry is added: entries storing 100 and 50 bytes get
    // offsets 0 and 100. The limit kept while writing makes both casts lossless.
    rows.push_back(make_row(plans[i].name, static_cast<uint32_t>(total), static_cast<uint32_t>(size),
                            flags_for(plans[i].request->kind)));
    total += size;
  }
  progress.finish();

  result.fileinfo = encode_table(rows);
  result.title = encode_title(title);
  result.filedata_size = total;
  // The same checks verify makes: what create writes, verify accepts.
  const VerifyReport report = check_payload(result.fileinfo, total, result.title, options.machine, setup_head);
  // The sink has received the whole of FILEDATA by now, so on failure the caller must discard what
  // it collected.
  if (!report.ok()) return fail("the payload built is not valid: " + report.failures.front());
  return result;
}

namespace {

// Appends to a vector it does not own, which must outlive it.
class MemorySink final : public FiledataSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : m_out(out) {}
  Status write(std::span<const uint8_t> bytes) override {
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    return success();
  }
  Status skip_zeros(uint64_t bytes) override {
    // Memory has no holes, so skipped zeros are really stored and later offsets stay right.
    m_out.resize(m_out.size() + static_cast<size_t>(bytes), 0);
    return success();
  }

 private:
  std::vector<uint8_t>& m_out;
};

}  // namespace

Result<Payload> build_payload(std::string_view title, std::span<const EntryRequest> entries,
                              const BuildOptions& options, std::vector<std::string>* warnings) {
  Payload payload;
  // The sink fills payload.filedata directly; the other two parts are moved in afterwards. On
  // failure the partly filled payload is dropped with the local.
  MemorySink sink(payload.filedata);
  auto streamed = stream_payload(title, entries, options, sink, warnings);
  if (!streamed) return fail(streamed.error());
  payload.fileinfo = std::move(streamed->fileinfo);
  payload.title = std::move(streamed->title);
  return payload;
}

}  // namespace pack
