// How an entry's bytes are compressed for FILEDATA: one encoder per codec,
// chosen per entry by the payload builder, which reads every entry in blocks
// of kBlockSize and streams the result to the output in table order.
//
// A codec takes part in two steps. encode() turns one block into a piece, on
// any of the builder's threads, several blocks at once; join() then takes the
// pieces on the writer's thread, in order, and gives the entry's bytes. SZDD
// does its work in encode() (each block is parsed on its own, with the window
// before it) and only groups the items in join(). A codec whose encoder is
// one sequential stream, such as a zstd frame with its own worker threads,
// passes the block through encode() and compresses in join(); its window is
// then the memory of that one stream.
#pragma once

#include "result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <span>
#include <vector>

namespace pack {

enum class Codec {
  Szdd,  // what LZ32 in the stub expands, and what the setup program expects
  Zstd,  // one zstd frame per entry, which LZ32 in the stub expands too
};

// "szdd", "zstd"; nullopt for any other name.
std::optional<Codec> parse_codec(std::string_view name);
const char* codec_name(Codec codec);

struct EncodeSettings {
  uint8_t last_char = 0;  // recorded in the SZDD header by the compressed-name convention
  int level = 0;          // zstd: 1..22; 0 takes the default (19)
  unsigned threads = 1;   // zstd: the frame's own worker threads (its output is the same for any number)
};

// Entries are read and encoded in blocks of this many input bytes. It is
// fixed, not derived from the number of threads, so the output is the same
// whatever that number.
inline constexpr size_t kBlockSize = 1 << 20;

// The largest input the codec can encode.
uint64_t max_encode_input(Codec codec);
// The fewest bytes an encoded entry takes (a bound known before encoding).
uint64_t min_encoded_size(Codec codec);

// What encode() made of one block, for join().
struct Piece {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> flags;
  size_t items = 0;
};

class EntryEncoder {
 public:
  virtual ~EntryEncoder() = default;
  // Input bytes before a block that encode() is given with it.
  virtual size_t history() const = 0;
  // The size of the blocks this entry is cut into: kBlockSize, or the whole
  // entry for a codec that does best with it in one piece (it is then in
  // memory while one thread encodes it).
  virtual uint64_t block_size() const { return kBlockSize; }
  // `block` starts `position` bytes into the entry; `history` holds the
  // input just before it (shorter at the entry's start). Safe to call from
  // several threads at once.
  virtual Result<Piece> encode(std::span<const uint8_t> history, std::span<const uint8_t> block,
                               uint64_t position) const = 0;
  // The writer's steps, in order: begin, join for every block, finish. Each
  // appends the entry's next bytes to `out`.
  virtual void begin(std::vector<uint8_t>& out) = 0;
  virtual Status join(const Piece& piece, std::vector<uint8_t>& out) = 0;
  virtual Status finish(std::vector<uint8_t>& out) = 0;
};

// An encoder for one entry of `content_size` bytes (at most max_encode_input).
std::unique_ptr<EntryEncoder> make_encoder(Codec codec, uint64_t content_size, const EncodeSettings& settings);

// The whole entry at once, through the same steps (fixtures, small inputs).
Result<std::vector<uint8_t>> encode_entry(Codec codec, std::span<const uint8_t> contents,
                                          const EncodeSettings& settings);

}  // namespace pack
