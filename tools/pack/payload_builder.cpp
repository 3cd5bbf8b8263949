#include "payload_builder.h"

#include "res/res_image.h"
#include "text/windows1252.h"

#include "block_pipeline.h"
#include "entry_encoder.h"
#include "entry_name.h"
#include "file_table.h"
#include "input_file.h"
#include "inspect/payload_check.h"
#include "inspect/progress.h"
#include "inspect/setup_check.h"
#include "mapped_file.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace pack {

using inspect::check_payload;
using inspect::kSetupHeadSize;
using inspect::kSetupStoredHead;
using inspect::Progress;
using inspect::progress_wanted;
using inspect::setup_problem;
using inspect::VerifyReport;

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

std::string where_of(const Planned& plan) {
  return std::string(option_for(plan.request->kind)) + " " + plan.request->path;
}

// The one size check of FILEDATA: the table's offsets and sizes are 32 bits.
// `bytes` is FILEDATA's size so far, or before reading a lower bound of it.
Status within_offset_limit(uint64_t bytes, const std::string& where) {
  if (bytes <= kMax32) return success();
  return fail((where.empty() ? "" : where + ": ") +
              "the entries take more than 4 GiB - 1 bytes: their offsets would not fit 32 bits");
}

// The entries as the table will hold them, known before anything is read.
struct Plan {
  std::vector<Planned> entries;
  size_t setup = 0;  // the setup program the installer starts: the last one
  uint64_t input_total = 0;
};

Result<Plan> plan_payload(std::string_view title, std::span<const EntryRequest> entries, const BuildOptions& options,
                          std::vector<std::string>* warnings) {
  if (const Title checked = convert_title(title); !checked.problem.empty()) return fail(checked.problem);
  if (entries.empty()) return fail("no entries: give at least one of --readme, --setup, --expand, --compress, --store");
  Plan plan;
  uint64_t stored_total = 0;  // a lower bound of FILEDATA's size
  for (const EntryRequest& request : entries) {
    auto planned = plan_entry(request, options.codec);
    if (!planned) return fail(planned.error());
    stored_total += planned->codec ? min_encoded_size(*planned->codec) : planned->input_size;
    plan.input_total += planned->input_size;
    plan.entries.push_back(std::move(*planned));
  }
  if (auto fits = within_offset_limit(stored_total, ""); !fits) return fail(fits.error());
  bool has_setup = false;
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    if (plan.entries[i].request->kind != EntryKind::Setup) continue;
    has_setup = true;
    plan.setup = i;
  }
  if (!has_setup) return fail("no --setup entry: the installer would have no program to start");
  warn_about_roles(plan.entries, warnings);
  return plan;
}

// Every input is opened, and its size taken, before anything is read.
Result<std::vector<Source>> open_sources(const std::vector<Planned>& entries) {
  std::vector<Source> sources(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    auto file = InputFile::open(entries[i].request->path);
    if (!file) return fail(std::string(option_for(entries[i].request->kind)) + " " + file.error());
    if (file->size() != entries[i].input_size)
      return fail(where_of(entries[i]) + ": the file changed size while the packer looked at it");
    sources[i].size = file->size();
    sources[i].file = std::move(*file);
  }
  return sources;
}

// A read-me is stored as the installer shows it: a UTF-8 one in Windows-1252.
Status convert_readme(const Planned& entry, Source& source, std::vector<std::string>* warnings) {
  const std::string where = where_of(entry);
  if (source.size > kReadmeConvertLimit) {
    warnings->push_back(where + ": the read-me is " + std::to_string(source.size) +
                        " bytes, too large to be converted to Windows-1252; stored as it is");
  } else {
    std::vector<uint8_t> bytes(static_cast<size_t>(source.size));
    if (auto read = source.file->read_at(0, bytes); !read)
      return fail(std::string(option_for(entry.request->kind)) + " " + read.error());
    const AnsiText ansi = utf8_to_ansi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (ansi.utf8 && !ansi.problem.empty())
      return fail(where +
                  ": the read-me is UTF-8 and has a character that Windows-1252, the installer's code "
                  "page, lacks: " +
                  ansi.problem);
    if (ansi.utf8 && ansi.ansi.size() != bytes.size()) {
      bytes.assign(ansi.ansi.begin(), ansi.ansi.end());
      warnings->push_back(where + ": converted from UTF-8 to Windows-1252, the code page the installer shows");
    }
    source.size = bytes.size();
    source.memory = std::move(bytes);
    source.file.reset();
  }
  if (source.size > payload::kReadmeShown)
    warnings->push_back(where + ": the read-me is " + std::to_string(source.size) +
                        " bytes; the dialog shows only the first " + std::to_string(payload::kReadmeShown));
  return success();
}

// The head of the setup program the installer starts: one it can start?
Status check_setup_program(const Planned& entry, const Source& source, std::optional<uint16_t> machine) {
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(source.size, kSetupHeadSize)));
  if (source.file) {
    if (auto read = source.file->read_at(0, head); !read)
      return fail(std::string(option_for(entry.request->kind)) + " " + read.error());
  } else {
    std::copy_n(source.memory.begin(), head.size(), head.begin());
  }
  if (std::string why = setup_problem(head, machine); !why.empty()) return fail(where_of(entry) + ": " + why);
  return success();
}

// The blocks the threads read and encode, and each entry's encoder.
struct Work {
  std::vector<std::unique_ptr<EntryEncoder>> encoders;
  std::vector<Job> jobs;
  std::vector<size_t> first_job;  // per entry, and one past the last
  unsigned threads = 1;
};

Work divide_work(const std::vector<Planned>& entries, const std::vector<Source>& sources, const BuildOptions& options) {
  Work work;
  work.threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  work.encoders.resize(entries.size());
  work.first_job.assign(entries.size() + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].codec)
      work.encoders[i] = make_encoder(*entries[i].codec, sources[i].size,
                                      EncodeSettings{entries[i].last_char, options.level, work.threads});
    work.first_job[i] = work.jobs.size();
    const uint64_t block = work.encoders[i] ? work.encoders[i]->block_size() : kBlockSize;
    for (uint64_t at = 0; at < sources[i].size; at += block)
      work.jobs.push_back({i, at, static_cast<size_t>(std::min<uint64_t>(block, sources[i].size - at))});
  }
  work.first_job[entries.size()] = work.jobs.size();
  return work;
}

// FILEDATA as it goes to the sink: its size, checked against the limit
// before every write, its CRC and the setup program's head.
class FiledataWriter {
 public:
  explicit FiledataWriter(FiledataSink& sink) : m_sink(sink) {}

  // The entry the bytes that follow belong to.
  void begin_entry(std::string where, bool is_setup) {
    m_where = std::move(where);
    m_is_setup = is_setup;
    m_entry_start = m_size;
  }
  Status write(std::span<const uint8_t> bytes) {
    if (auto fits = within_offset_limit(m_size + bytes.size(), m_where); !fits) return fits;
    if (m_is_setup && m_setup_head.size() < kSetupStoredHead)
      m_setup_head.insert(m_setup_head.end(), bytes.begin(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(bytes.size(), kSetupStoredHead - m_setup_head.size())));
    m_crc = res::crc32(bytes, m_crc);
    m_size += bytes.size();
    return m_sink.write(bytes);
  }
  // A block of zero bytes whose CRC is known, left as a hole.
  Status skip_zeros(uint64_t count, uint32_t crc) {
    if (auto fits = within_offset_limit(m_size + count, m_where); !fits) return fits;
    if (auto skipped = m_sink.skip_zeros(count); !skipped) return skipped;
    m_crc = res::crc32_combine(m_crc, crc, count);
    m_size += count;
    return success();
  }

  uint64_t size() const { return m_size; }
  uint64_t entry_start() const { return m_entry_start; }
  uint32_t crc() const { return m_crc; }
  const std::vector<uint8_t>& setup_head() const { return m_setup_head; }

 private:
  FiledataSink& m_sink;
  std::string m_where;
  bool m_is_setup = false;
  uint64_t m_entry_start = 0;
  uint64_t m_size = 0;
  uint32_t m_crc = 0;
  std::vector<uint8_t> m_setup_head;  // what the final check reads of the setup entry
};

// One entry: its blocks taken from the threads in order, joined by its
// encoder (or, stored, written as they are), to the writer.
Status write_entry(size_t index, const Plan& plan, Work& work, Pipeline& pipeline, FiledataWriter& writer,
                   Progress& progress) {
  const std::string where = where_of(plan.entries[index]);
  const bool is_setup = index == plan.setup;
  writer.begin_entry(where, is_setup);
  std::vector<uint8_t> out;
  const auto flush = [&]() -> Status {
    Status written = writer.write(out);
    out.clear();
    return written;
  };
  EntryEncoder* encoder = work.encoders[index].get();
  if (encoder) encoder->begin(out);
  for (size_t t = work.first_job[index]; t < work.first_job[index + 1]; ++t) {
    Made made = pipeline.take(t);
    if (!made.error.empty()) return fail(where + ": " + made.error);
    const size_t length = work.jobs[t].length;
    if (encoder) {
      if (auto joined = encoder->join(made.piece, out); !joined)
        return fail(where + ": compression failed: " + joined.error());
      if (auto written = flush(); !written) return written;
    } else if (made.zeros && !is_setup) {
      if (auto skipped = writer.skip_zeros(length, made.crc); !skipped) return skipped;
    } else {
      if (made.zeros) made.piece.bytes.assign(length, 0);
      if (auto written = writer.write(made.piece.bytes); !written) return written;
    }
    progress.advance(length);
  }
  if (encoder) {
    if (auto finished = encoder->finish(out); !finished)
      return fail(where + ": compression failed: " + finished.error());
    if (auto written = flush(); !written) return written;
    // Every block of the entry has been taken from the threads: its
    // encoder, and whatever memory its codec holds, can go.
    work.encoders[index].reset();
  }
  return success();
}

}  // namespace

Result<StreamedPayload> stream_payload(std::string_view title, std::span<const EntryRequest> entries,
                                       const BuildOptions& options, FiledataSink& sink,
                                       std::vector<std::string>* warnings) {
  auto plan = plan_payload(title, entries, options, warnings);
  if (!plan) return fail(plan.error());
  auto sources = open_sources(plan->entries);
  if (!sources) return fail(sources.error());
  for (size_t i = 0; i < plan->entries.size(); ++i) {
    if (plan->entries[i].request->kind != EntryKind::Readme) continue;
    if (auto converted = convert_readme(plan->entries[i], (*sources)[i], warnings); !converted)
      return fail(converted.error());
  }
  if (auto fit = check_setup_program(plan->entries[plan->setup], (*sources)[plan->setup], options.machine); !fit)
    return fail(fit.error());

  Work work = divide_work(plan->entries, *sources, options);
  const unsigned workers = static_cast<unsigned>(std::max<size_t>(1, std::min<size_t>(work.threads, work.jobs.size())));
  Progress progress("packing", plan->input_total, progress_wanted(plan->input_total));
  Pipeline pipeline(work.jobs, *sources, work.encoders, workers);
  FiledataWriter writer(sink);
  std::vector<Row> rows;
  for (size_t i = 0; i < plan->entries.size(); ++i) {
    if (auto written = write_entry(i, *plan, work, pipeline, writer, progress); !written) return fail(written.error());
    rows.push_back(make_row(plan->entries[i].name, static_cast<uint32_t>(writer.entry_start()),
                            static_cast<uint32_t>(writer.size() - writer.entry_start()),
                            flags_for(plan->entries[i].request->kind)));
  }
  progress.finish();

  StreamedPayload result;
  result.fileinfo = encode_table(rows);
  result.title = encode_title(title);
  result.filedata_size = writer.size();
  result.filedata_crc = writer.crc();
  // The same checks verify makes: what create writes, verify accepts.
  const VerifyReport report =
      check_payload(result.fileinfo, writer.size(), result.title, options.machine, writer.setup_head());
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
