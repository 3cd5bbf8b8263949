#include "entry_encoder.h"

#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

#include <algorithm>

namespace pack {
namespace {

// Each block is encoded with the bytes before it as history, and the joiner then merges the pieces
// into one stream. Its state runs from piece to piece, so they must be joined in the order of
// their positions.
class SzddEncoder final : public EntryEncoder {
 public:
  SzddEncoder(uint64_t size, uint8_t last_char) : m_size(size), m_last_char(last_char) {}

  // Matches reach back at most one window, so a block needs no more than that much of the
  // preceding input.
  size_t history() const override { return szdd::kWindowSize; }

  Result<Piece> encode(std::span<const uint8_t> history, std::span<const uint8_t> block,
                       uint64_t position) const override {
    Piece piece;
    // Exceptions from the codec are turned into a failed Result here, so callers have one kind of
    // error to handle.
    try {
      szdd::EncodedBlock encoded = szdd::encode_block(history, block, position);
      piece.bytes = std::move(encoded.bytes);
      piece.flags = std::move(encoded.literal);
      piece.items = encoded.items;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return piece;
  }

  void begin(std::vector<uint8_t>& out) override {
    // The header holds a 32-bit size, so the content size must fit; encode_entry makes sure by
    // checking max_encode_input first.
    const auto header = szdd::encode_header(static_cast<uint32_t>(m_size), m_last_char);
    out.insert(out.end(), header.begin(), header.end());
  }

  Status join(const Piece& piece, std::vector<uint8_t>& out) override {
    m_joiner.join(piece.bytes, piece.flags, piece.items, out);
    return success();
  }

  Status finish(std::vector<uint8_t>& out) override {
    m_joiner.finish(out);
    return success();
  }

 private:
  uint64_t m_size;
  uint8_t m_last_char;
  szdd::ItemJoiner m_joiner;
};

// One frame per entry. An entry up to kWholeZstd is one block, encoded in
// one go on a thread of the pipeline, several entries at once; a larger one
// is compressed as a stream on the writer's side: its blocks pass through
// encode() as they are, and the frame's own workers share the work where the
// library has them (a frame cannot be cut into independent blocks without
// losing its window).
constexpr uint64_t kWholeZstd = 8 << 20;

class ZstdEncoder final : public EntryEncoder {
 public:
  ZstdEncoder(uint64_t size, const EncodeSettings& settings)
      : m_size(size), m_level(settings.level ? settings.level : zstd_entry::kDefaultLevel) {
    // An entry of exactly 8 MiB (8388608 bytes) is still encoded whole; one byte more makes a
    // stream. Whether m_stream is set selects the mode in all the methods below.
    if (size > kWholeZstd)
      m_stream =
          std::make_unique<zstd_entry::StreamEncoder>(size, zstd_entry::EncodeOptions{m_level}, settings.threads);
  }

  size_t history() const override { return 0; }
  // In whole mode the block is the entire entry. The minimum of 1 keeps an empty entry from giving
  // a block size of 0, which could not serve as a step.
  uint64_t block_size() const override { return m_stream ? kBlockSize : std::max<uint64_t>(m_size, 1); }

  Result<Piece> encode(std::span<const uint8_t>, std::span<const uint8_t> block, uint64_t) const override {
    Piece piece;
    // The bytes are only copied here; join compresses them, as the stream's state must see them in
    // order.
    if (m_stream) {
      piece.bytes.assign(block.begin(), block.end());
      return piece;
    }
    try {
      piece.bytes = zstd_entry::encode(block, {m_level});
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    // An empty result means failure, since even empty input gives a frame with a header.
    if (piece.bytes.empty()) return fail("the zstd encoder failed");
    return piece;
  }

  // Nothing to write ahead: the frame carries its own header.
  void begin(std::vector<uint8_t>&) override {}

  Status join(const Piece& piece, std::vector<uint8_t>& out) override {
    if (!m_stream) {
      out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
      // Tells finish that a frame is already in the output, so that it does not add a second one.
      m_joined = true;
      return success();
    }
    if (!m_stream->write(piece.bytes, out)) return fail("the zstd encoder failed");
    return success();
  }

  Status finish(std::vector<uint8_t>& out) override {
    if (m_stream) {
      if (!m_stream->finish(out)) return fail("the zstd encoder failed");
    } else if (!m_joined) {
      // An empty entry has no block: its frame is written here.
      const auto frame = zstd_entry::encode({}, {m_level});
      if (frame.empty()) return fail("the zstd encoder failed");
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return success();
  }

 private:
  uint64_t m_size;
  int m_level;
  std::unique_ptr<zstd_entry::StreamEncoder> m_stream;
  bool m_joined = false;
};

}  // namespace

std::optional<Codec> parse_codec(std::string_view name) {
  if (name == "szdd") return Codec::Szdd;
  if (name == "zstd") return Codec::Zstd;
  return std::nullopt;
}

const char* codec_name(Codec codec) { return codec == Codec::Zstd ? "zstd" : "szdd"; }

// The largest content an encoder takes; to be checked before make_encoder, which does not check
// it.
uint64_t max_encode_input(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kMaxEncodeInput;
    case Codec::Zstd: return UINT64_MAX;  // frames record 64-bit sizes
  }
  return 0;
}

uint64_t min_encoded_size(Codec codec) {
  switch (codec) {
    case Codec::Szdd: return szdd::kHeaderSize;
    case Codec::Zstd: return zstd_entry::kMinFrameSize;
  }
  return 0;
}

std::unique_ptr<EntryEncoder> make_encoder(Codec codec, uint64_t content_size, const EncodeSettings& settings) {
  switch (codec) {
    case Codec::Szdd: return std::make_unique<SzddEncoder>(content_size, settings.last_char);
    case Codec::Zstd: return std::make_unique<ZstdEncoder>(content_size, settings);
  }
  return nullptr;
}

// The result is complete or an error: output gathered before a failure is dropped.
Result<std::vector<uint8_t>> encode_entry(Codec codec, std::span<const uint8_t> contents,
                                          const EncodeSettings& settings) {
  if (contents.size() > max_encode_input(codec)) return fail("the input is larger than the codec takes");
  std::unique_ptr<EntryEncoder> encoder = make_encoder(codec, contents.size(), settings);
  if (!encoder) return fail("unknown codec");
  std::vector<uint8_t> out;
  encoder->begin(out);
  const size_t block = static_cast<size_t>(encoder->block_size());
  for (size_t at = 0; at < contents.size(); at += block) {
    // The first block has no history. Later ones get what precedes them, up to the encoder's
    // limit: with a limit of 4096, a block at 65536 would see bytes 61440 to 65535.
    const size_t h = std::min<size_t>(at, encoder->history());
    auto piece =
        encoder->encode(contents.subspan(at - h, h), contents.subspan(at, std::min(block, contents.size() - at)), at);
    if (!piece) return fail(piece.error());
    if (auto joined = encoder->join(*piece, out); !joined) return fail(joined.error());
  }
  if (auto done = encoder->finish(out); !done) return fail(done.error());
  return out;
}

}  // namespace pack
