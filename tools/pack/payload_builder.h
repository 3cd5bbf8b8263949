// Turns the files given on the command line into the three payload
// resources: the table, the entries' bytes end to end in table order, and
// the caption with its NUL.
#pragma once

#include "entry_encoder.h"
#include "result.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

enum class EntryKind {
  Readme,    // compressed (SZDD or zstd), expanded by the stub, shown in the read-me dialog
  Setup,     // compressed (SZDD or zstd), expanded by the stub, started after Continue
  Expand,    // compressed (SZDD or zstd), expanded by the stub
  Compress,  // SZDD kept compressed for the setup program, under the compressed name
  Store,     // raw bytes
};

struct EntryRequest {
  EntryKind kind = EntryKind::Store;
  std::string path;
  std::string name;  // empty: the file's own name
};

uint32_t flags_for(EntryKind kind);
const char* option_for(EntryKind kind);  // "--readme", ...

struct Payload {
  std::vector<uint8_t> fileinfo;
  std::vector<uint8_t> filedata;
  std::vector<uint8_t> title;
};

struct BuildOptions {
  unsigned jobs = 0;          // compression threads; 0: one per core
  Codec codec = Codec::Szdd;  // for the entries the stub expands; Compress entries stay SZDD
  int level = 0;              // zstd level; 0: the default
  // The stub's ELF machine, which a setup program must match; unknown when
  // no stub is involved (the payload command).
  std::optional<uint16_t> machine;
};

// Where FILEDATA goes as it is made, in order.
class FiledataSink {
 public:
  virtual ~FiledataSink() = default;
  virtual Status write(std::span<const uint8_t> bytes) = 0;
  // `bytes` zero bytes; a file may leave a hole for them.
  virtual Status skip_zeros(uint64_t bytes) = 0;
};

// What is left once FILEDATA has gone to the sink.
struct StreamedPayload {
  std::vector<uint8_t> fileinfo;
  std::vector<uint8_t> title;
  uint64_t filedata_size = 0;
  uint32_t filedata_crc = 0;  // CRC-32 of FILEDATA
};

// Reads and compresses the inputs and writes FILEDATA to `sink`, entry by
// entry in table order, without holding the payload: inputs are read in
// blocks of kBlockSize, and at most a few blocks per thread are in memory at
// once. The result does not depend on `jobs`.
// Every refusal (a bad name or caption, an unreadable input, a payload whose
// offsets would not fit 32 bits, no setup program the installer can start, a
// read-me character Windows-1252 lacks) is a Failure; `warnings` collects
// the rest. A UTF-8 read-me is stored in Windows-1252, as the installer
// shows it. The result has passed the checks verify makes of a payload.
// After a failure the sink holds part of FILEDATA: the caller discards it.
Result<StreamedPayload> stream_payload(std::string_view title, std::span<const EntryRequest> entries,
                                       const BuildOptions& options, FiledataSink& sink,
                                       std::vector<std::string>* warnings);

// stream_payload into memory (fixtures, small payloads).
Result<Payload> build_payload(std::string_view title, std::span<const EntryRequest> entries,
                              const BuildOptions& options, std::vector<std::string>* warnings);

// The TITLE resource for `title` (UTF-8, as convert_title takes it): its
// Windows-1252 bytes and a NUL; empty when the title cannot be converted.
std::vector<uint8_t> encode_title(std::string_view title);

}  // namespace pack
