#include "payload_builder.h"

#include "text/windows1252.h"

#include "entry_encoder.h"
#include "entry_name.h"
#include "file_table.h"
#include "mapped_file.h"
#include "progress.h"
#include "setup_check.h"
#include "verify.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <thread>

namespace pack {
namespace {

constexpr uint64_t kMax32 = UINT32_MAX;
constexpr uint64_t kMaxExpanded = INT32_MAX;

struct Planned {
  const EntryRequest* request = nullptr;
  std::string name;        // as stored in the table
  uint8_t last_char = 0;   // recorded in the SZDD header
  std::optional<Codec> codec;  // none: stored as it is
  uint64_t input_size = 0;
};

std::string base_name(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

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
  if (!size) return fail(where + ": " + size.error().substr(request.path.size() + 2));
  // The table's size field, and the SZDD header's length, are 32 bits.
  if (*size > kMax32)
    return fail(where + ": the file is " + std::to_string(*size) +
                " bytes, more than an entry can hold (4 GiB - 1)");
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
  const Title converted = convert_title(title);
  if (!converted.problem.empty()) return {};
  std::vector<uint8_t> out(converted.ansi.begin(), converted.ansi.end());
  out.push_back(0);
  return out;
}

Result<Payload> build_payload(std::string_view title, std::span<const EntryRequest> entries,
                              const BuildOptions& options, std::vector<std::string>* warnings) {
  if (const Title checked = convert_title(title); !checked.problem.empty()) return fail(checked.problem);
  if (entries.empty())
    return fail("no entries: give at least one of --readme, --setup, --expand, --compress, --store");

  std::vector<Planned> plans;
  uint64_t stored_total = 0;  // a lower bound of FILEDATA's size, known before reading
  uint64_t input_total = 0;
  for (const EntryRequest& request : entries) {
    auto plan = plan_entry(request, options.codec);
    if (!plan) return fail(plan.error());
    stored_total += plan->codec ? min_encoded_size(*plan->codec) : plan->input_size;
    input_total += plan->input_size;
    plans.push_back(std::move(*plan));
  }
  if (stored_total > kMax32)
    return fail("the entries take more than 4 GiB - 1 bytes: their offsets would not fit 32 bits");
  if (std::none_of(entries.begin(), entries.end(), [](const EntryRequest& e) { return e.kind == EntryKind::Setup; }))
    return fail("no --setup entry: the installer would have no program to start");
  warn_about_roles(plans, warnings);

  std::vector<MappedFile> inputs;
  inputs.reserve(plans.size());
  for (const Planned& plan : plans) {
    auto file = MappedFile::open(plan.request->path, kMax32);
    if (!file) return fail(std::string(option_for(plan.request->kind)) + " " + file.error());
    inputs.push_back(std::move(*file));
  }

  // What each entry stores before compression: the file as it is, or the
  // read-me converted to the installer's code page.
  std::vector<std::span<const uint8_t>> contents;
  std::vector<std::vector<uint8_t>> converted(plans.size());
  for (size_t i = 0; i < plans.size(); ++i) {
    contents.push_back(inputs[i].bytes());
    const std::string where = std::string(option_for(plans[i].request->kind)) + " " + plans[i].request->path;
    if (plans[i].request->kind == EntryKind::Readme) {
      const auto bytes = inputs[i].bytes();
      const AnsiText ansi = utf8_to_ansi(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (ansi.utf8 && !ansi.problem.empty())
        return fail(where + ": the read-me is UTF-8 and has a character that Windows-1252, the installer's code "
                            "page, lacks: " + ansi.problem);
      if (ansi.utf8 && ansi.ansi.size() != bytes.size()) {
        converted[i].assign(ansi.ansi.begin(), ansi.ansi.end());
        contents[i] = converted[i];
        warnings->push_back(where + ": converted from UTF-8 to Windows-1252, the code page the installer shows");
      }
      if (contents[i].size() > payload::kReadmeShown)
        warnings->push_back(where + ": the read-me is " + std::to_string(contents[i].size()) +
                            " bytes; the dialog shows only the first " + std::to_string(payload::kReadmeShown));
    }
  }
  // The setup program the installer starts is the last one.
  for (size_t i = plans.size(); i-- > 0;) {
    if (plans[i].request->kind != EntryKind::Setup) continue;
    if (std::string why = setup_problem(contents[i].first(std::min(contents[i].size(), kSetupHeadSize)),
                                        options.machine);
        !why.empty())
      return fail(std::string(option_for(plans[i].request->kind)) + " " + plans[i].request->path + ": " + why);
    break;
  }

  // Each compressed entry is one task; its result lands in its own slot, so the
  // output is the same whatever order the threads finish in.
  std::vector<std::vector<uint8_t>> compressed(plans.size());
  std::vector<std::string> errors(plans.size());
  std::vector<size_t> tasks;
  for (size_t i = 0; i < plans.size(); ++i)
    if (plans[i].codec) tasks.push_back(i);
  Progress progress("packing", input_total, progress_wanted(input_total));
  std::atomic<size_t> next{0};
  const auto worker = [&] {
    for (size_t t; (t = next.fetch_add(1)) < tasks.size();) {
      const size_t i = tasks[t];
      auto encoded = encode_entry(*plans[i].codec, contents[i], EncodeSettings{plans[i].last_char, options.level});
      if (encoded) {
        compressed[i] = std::move(*encoded);
      } else {
        errors[i] = encoded.error();
      }
      progress.advance(contents[i].size());
    }
  };
  unsigned jobs = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<size_t>(jobs, tasks.size()));
  if (jobs <= 1) {
    worker();
  } else {
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
  }
  for (size_t i = 0; i < plans.size(); ++i)
    if (!errors[i].empty())
      return fail(std::string(option_for(plans[i].request->kind)) + " " + plans[i].request->path +
                  ": compression failed: " + errors[i]);

  uint64_t total = 0;
  std::vector<Row> rows;
  for (size_t i = 0; i < plans.size(); ++i) {
    const uint64_t size = plans[i].codec ? compressed[i].size() : contents[i].size();
    if (total + size > kMax32)
      return fail(std::string(option_for(plans[i].request->kind)) + " " + plans[i].request->path +
                  ": the entries take more than 4 GiB - 1 bytes: offsets would not fit 32 bits");
    rows.push_back(make_row(plans[i].name, static_cast<uint32_t>(total), static_cast<uint32_t>(size),
                            flags_for(plans[i].request->kind)));
    total += size;
  }

  Payload payload;
  payload.fileinfo = encode_table(rows);
  payload.filedata.reserve(static_cast<size_t>(total));
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].codec) {
      payload.filedata.insert(payload.filedata.end(), compressed[i].begin(), compressed[i].end());
      std::vector<uint8_t>().swap(compressed[i]);
    } else {
      const auto bytes = contents[i];
      payload.filedata.insert(payload.filedata.end(), bytes.begin(), bytes.end());
      progress.advance(bytes.size());
    }
  }
  progress.finish();
  payload.title = encode_title(title);
  // The same checks verify makes: what create writes, verify accepts.
  const VerifyReport report = check_payload(payload.fileinfo, payload.filedata, payload.title, options.machine);
  if (!report.ok()) return fail("the payload built is not valid: " + report.failures.front());
  return payload;
}

}  // namespace pack
