// LZ32 over the SZDD decoder: expansion, plain copies, damaged streams,
// OFSTRUCT, handles, write failures and bounded memory.
#include <cstring>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>

#include "kernel_test_support.h"
#include "peers.h"
#include "szdd/szdd.h"
#include "zstd/zstd_entry.h"

namespace {

using kernel_test::bytes_of;
using kernel_test::read_bytes;
using kernel_test::write_bytes;

// Writes input files into the test's own directory, expands them through LZOpenFileA, LZCopy and
// LZClose, and compares the returned count or error and the output bytes with what went in.
// expand_file carries out that sequence for most tests; the handle and OFSTRUCT tests call the
// functions directly. Inputs come from the encoders, from a peer tool, or from spaces_stream and
// raw_frame, which set header bytes by hand. The two memory tests go through expand_measured,
// which repeats the expansion in a forked child and passes its numbers back as text.
class Lz32Test : public kernel_test::KernelTest {
 protected:
  // Expands `source` (a file) into `dest` the way the stub does; LZCopy's result.
  LONG expand_file(const std::string& source, const std::string& dest) {
    OFSTRUCT ofs{};
    ofs.cBytes = sizeof ofs;
    // LZOpenFileA takes a writable char pointer, so the const arguments are copied into strings
    // that can supply one.
    std::string src = source, dst = dest;
    INT in = LZOpenFileA(src.data(), &ofs, OF_SHARE_DENY_WRITE);
    // The codes -1000 and -1001 tell which open failed. They lie far below the LZERROR values, so
    // a test can tell a failed open from a negative LZCopy result.
    if (in < 0) return -1000;
    INT out = LZOpenFileA(dst.data(), &ofs, OF_CREATE | OF_SHARE_EXCLUSIVE);
    if (out < 0) {
      LZClose(in);
      return -1001;
    }
    // The result is held until both handles are closed, so a failed copy leaks nothing and the
    // caller can read the output at once.
    LONG result = LZCopy(in, out);
    LZClose(out);
    LZClose(in);
    return result;
  }

  // expand_file(raw, out) in a fresh child, whose peak RSS then grows by
  // the expansion alone: LZCopy's result and that growth in KiB, recorded
  // as the test's peak_rss_growth_kib.
  void expand_measured(long* result, long* growth_kb) {
    // Peak RSS is a high-water mark that does not fall again, so a measurement in the test process
    // could be masked by an earlier, larger test.
    kernel_test::ChildResult r = kernel_test::run_forked([&](int out) {
      struct rusage before {
      }, after{};
      getrusage(RUSAGE_SELF, &before);
      LONG copied = expand_file(path("raw"), path("out"));
      getrusage(RUSAGE_SELF, &after);
      // The child's variables are lost when it exits, so both numbers travel as one line, such as
      // "67108864 900", which the parent parses below.
      kernel_test::put_line(out, std::to_string(copied) + " " + std::to_string(after.ru_maxrss - before.ru_maxrss));
      return 0;
    });
    // ASSERT leaves only this helper, not the test that called it. Callers therefore wrap the call
    // in ASSERT_NO_FATAL_FAILURE and start both results at 0.
    ASSERT_EQ(r.exit_code(), 0);
    ASSERT_EQ(sscanf(r.out.c_str(), "%ld %ld", result, growth_kb), 2) << r.out;
    RecordProperty("peak_rss_growth_kib", std::to_string(*growth_kb));
  }
};

TEST_F(Lz32Test, ExpandsSzddOfSizesAroundTheWindow) {
  // The sizes 4095, 4096 and 4097 straddle the 4096-byte SZDD window, where positions wrap. Size 0
  // yields a stream with nothing to expand, whose correct result is 0 and not an error.
  for (size_t size : {size_t{0}, size_t{1}, size_t{17}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{32768},
                      size_t{32769}, size_t{300000}}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data = kernel_test::sample_bytes(size, static_cast<uint32_t>(size));
    write_bytes(path("raw"), szdd::encode(data));
    EXPECT_EQ(expand_file(path("raw"), path("out")), static_cast<LONG>(size));
    EXPECT_EQ(read_bytes(path("out")), data);
  }
}

TEST_F(Lz32Test, ExpandsWhatMscompressWrote) {
  QUORIN_REQUIRE_PEER(quorin::test::Peer::Mscompress);
  std::vector<uint8_t> data = kernel_test::sample_bytes(50000, 9);
  // Repetition beyond the window too, so long matches and wrap-around occur.
  for (int i = 0; i < 3; ++i) data.insert(data.end(), data.begin(), data.begin() + 9000);
  write_bytes(path("setup.inf"), data);
  quorin::test::ChildOptions in_dir;
  // The tool gets a bare file name, so it has to run inside the test directory for its output to
  // land beside the input.
  in_dir.cwd = dir();
  const quorin::test::ChildResult compressed_run =
      quorin::test::run_child({quorin::test::peer_path(quorin::test::Peer::Mscompress), "setup.inf"}, in_dir);
  ASSERT_EQ(compressed_run.exit_code(), 0) << compressed_run.err;
  ASSERT_TRUE(std::filesystem::exists(path("setup.inf_")));
  std::vector<uint8_t> compressed = read_bytes(path("setup.inf_"));
  // LZCopy copies a file without the signature unchanged, so a wrong input would otherwise look
  // like a decoder failure further down.
  ASSERT_TRUE(szdd::has_signature(compressed));
  EXPECT_LT(compressed.size(), data.size());
  EXPECT_EQ(expand_file(path("setup.inf_"), path("expanded")), static_cast<LONG>(data.size()));
  EXPECT_EQ(read_bytes(path("expanded")), data);
}

TEST_F(Lz32Test, AFileThatIsNotSzddIsCopiedAsItIs) {
  // These inputs approach the signature without completing it: the four letters alone, then seven
  // of its eight bytes. With the eighth byte present the file counts as SZDD, and the same
  // shortness becomes an error, as "signature only" in the next test shows.
  const std::vector<uint8_t> cases[] = {
      {},
      bytes_of("plain text"),
      bytes_of("SZDD but no magic after it"),
      {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27},  // one byte short of the signature
      kernel_test::sample_bytes(200000, 5),
  };
  for (const auto& data : cases) {
    SCOPED_TRACE(data.size());
    write_bytes(path("raw"), data);
    EXPECT_EQ(expand_file(path("raw"), path("out")), static_cast<LONG>(data.size()));
    // The output file is reused, and the 7-byte case follows one of 26 bytes, so a tail left from
    // the earlier case would show here.
    EXPECT_EQ(read_bytes(path("out")), data);
  }
}

// A stream that stops early or says the wrong length is never a success.
TEST_F(Lz32Test, DamagedStreamsAreNegative) {
  std::vector<uint8_t> data = kernel_test::sample_bytes(20000, 11);
  std::vector<uint8_t> good = szdd::encode(data);
  // The cuts below need a stream clearly longer than its header, so that half of it still ends
  // among the compressed items.
  ASSERT_GT(good.size(), 100u);
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(keep)); };
  // The expanded length is a 32-bit field at offset 10, low byte first. The memcpy relies on a
  // little-endian host to give that order.
  auto with_length = [&](uint32_t length) {
    std::vector<uint8_t> v = good;
    memcpy(v.data() + 10, &length, 4);
    return v;
  };
  // Offset 8, just after the eight signature bytes, holds the mode; spaces_stream writes 'A'
  // there.
  std::vector<uint8_t> mode_b = good;
  mode_b[8] = 'B';
  // Every case keeps the full signature, so none can fall back to a plain copy. The wrong lengths
  // test both directions: one byte more than the stream yields, and one byte less.
  struct {
    const char* label;
    std::vector<uint8_t> file;
  } cases[] = {
      {"signature only", cut(8)},
      {"header cut", cut(12)},
      {"header only", cut(szdd::kHeaderSize)},
      {"half the stream", cut(good.size() / 2)},
      {"last byte missing", cut(good.size() - 1)},
      {"length one too large", with_length(static_cast<uint32_t>(data.size() + 1))},
      {"length one too small", with_length(static_cast<uint32_t>(data.size() - 1))},
      {"length zero", with_length(0)},
      {"unknown mode", mode_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_bytes(path("raw"), c.file);
    LONG result = expand_file(path("raw"), path("out"));
    EXPECT_LT(result, 0);
    EXPECT_GE(result, LZERROR_UNKNOWNALG);  // one of the LZERROR_* values, opening worked
  }
}

TEST_F(Lz32Test, OfstructIsFilledAndPathCutSafely) {
  write_bytes(path("raw"), bytes_of("x"));
  OFSTRUCT ofs;
  // The 0x55 fill makes a field that the open leaves untouched differ from the values checked
  // below.
  memset(&ofs, 0x55, sizeof ofs);
  ofs.cBytes = sizeof ofs;
  std::string name = path("raw");
  INT h = LZOpenFileA(name.data(), &ofs, OF_SHARE_DENY_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ofs.cBytes, sizeof(OFSTRUCT));
  EXPECT_EQ(ofs.nErrCode, 0);
  EXPECT_STREQ(ofs.szPathName, name.c_str());
  LZClose(h);

  // A folder path longer than the 128 bytes the structure holds.
  std::string deep = dir();
  // create_directory makes one level at a time, so each 11-character step is created before the
  // next. The path ends between 200 and 210 characters, well past the limit.
  while (deep.size() < 200) {
    deep += "/abcdefghij";
    std::filesystem::create_directory(deep);
  }
  std::string long_name = deep + "/file";
  write_bytes(long_name, bytes_of("x"));
  // This time cBytes keeps the fill value, so the open has to succeed whatever the caller left
  // there.
  memset(&ofs, 0x55, sizeof ofs);
  h = LZOpenFileA(long_name.data(), &ofs, OF_SHARE_DENY_WRITE);
  ASSERT_GE(h, 0);
  // The bounded strnlen stays inside the array even without a terminator. It has to pass before
  // the std::string below may read up to one.
  ASSERT_EQ(strnlen(ofs.szPathName, sizeof ofs.szPathName), sizeof ofs.szPathName - 1);
  EXPECT_EQ(std::string(ofs.szPathName), long_name.substr(0, sizeof ofs.szPathName - 1));
  LZClose(h);

  std::string missing = path("missing");
  memset(&ofs, 0, sizeof ofs);
  // A failed open reports in three places: the return value, nErrCode and the last error. The
  // structure is zeroed first so that the code found in it must come from this call.
  EXPECT_EQ(LZOpenFileA(missing.data(), &ofs, OF_SHARE_DENY_WRITE), LZERROR_BADINHANDLE);
  EXPECT_EQ(ofs.nErrCode, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_LT(LZOpenFileA(nullptr, &ofs, OF_READ), 0);
}

TEST_F(Lz32Test, DestinationIsCreatedOrEmptiedAndWindowsPathsWork) {
  write_bytes(path("raw"), szdd::encode(bytes_of("short")));
  write_bytes(path("out"), kernel_test::sample_bytes(10000, 1));  // longer than the result
  // The files were written under slash paths, so finding them through a backslash proves that both
  // spellings reach the same file.
  std::string win_raw = dir() + "\\raw", win_out = dir() + "\\out";
  EXPECT_EQ(expand_file(win_raw, win_out), 5);
  EXPECT_EQ(read_bytes(path("out")), bytes_of("short"));
}

TEST_F(Lz32Test, HandlesAreCheckedAndNeverAnHfile) {
  write_bytes(path("raw"), bytes_of("abc"));
  OFSTRUCT ofs{};
  std::string raw = path("raw"), out = path("out");
  INT in = LZOpenFileA(raw.data(), &ofs, OF_SHARE_DENY_WRITE);
  INT dest = LZOpenFileA(out.data(), &ofs, OF_CREATE | OF_SHARE_EXCLUSIVE);
  ASSERT_GE(in, 0);
  ASSERT_GE(dest, 0);
  // An ordinary handle is open on the same file at the same time. Its value must differ from both
  // LZ handles, or a mix-up could pass as a valid handle.
  HFILE plain = _lopen(raw.c_str(), OF_READ);
  ASSERT_NE(plain, HFILE_ERROR);
  EXPECT_NE(plain, in);
  EXPECT_NE(plain, dest);
  EXPECT_EQ(LZCopy(plain, dest), LZERROR_BADINHANDLE);
  EXPECT_EQ(LZCopy(123, dest), LZERROR_BADINHANDLE);
  // The source is checked before the destination: a destination in both places gives the input
  // error, while a source in both places passes the first check and gives the output error.
  EXPECT_EQ(LZCopy(dest, dest), LZERROR_BADINHANDLE);  // a destination is no source
  EXPECT_EQ(LZCopy(in, in), LZERROR_BADOUTHANDLE);
  EXPECT_EQ(LZCopy(in, plain), LZERROR_BADOUTHANDLE);
  // All three bytes still arrive, so the refused calls above consumed nothing from the source.
  EXPECT_EQ(LZCopy(in, dest), 3);
  LZClose(dest);
  LZClose(in);
  LZClose(in);     // twice: ignored
  LZClose(plain);  // an HFILE is not an LZ handle: left open
  char c;
  // A real read shows that the descriptor survived the LZClose above.
  EXPECT_EQ(_lread(plain, &c, 1), 1u);
  EXPECT_EQ(_lclose(plain), 0);
  EXPECT_EQ(LZCopy(in, dest), LZERROR_BADINHANDLE);                    // closed
  EXPECT_EQ(LZOpenFileA(raw.data(), &ofs, 0x8000), LZERROR_BADVALUE);  // a style not offered
}

TEST_F(Lz32Test, WriteFailureIsLzerrorWrite) {
  std::vector<uint8_t> data = kernel_test::sample_bytes(100000, 2);
  write_bytes(path("raw"), szdd::encode(data));
  write_bytes(path("plain"), data);
  // /dev/full opens normally and fails each write for lack of space, so the error must come from
  // LZCopy. Both the decoding path and the plain copy are driven into it.
  EXPECT_EQ(expand_file(path("raw"), "/dev/full"), LZERROR_WRITE);
  EXPECT_EQ(expand_file(path("plain"), "/dev/full"), LZERROR_WRITE);
}

// The stub's own sequence for one entry flagged for expansion.
TEST_F(Lz32Test, TheExtractionSequenceLeavesOnlyTheExpandedFile) {
  std::vector<uint8_t> data = kernel_test::sample_bytes(66694, 4);
  std::vector<uint8_t> raw = szdd::encode(data);
  std::string folder = dir() + "\\KVW1234.TMP";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  char raw_path[MAX_PATH];
  // Given a nonzero number, GetTempFileNameA only builds the name and creates no file, which is
  // why _lcreat follows.
  ASSERT_NE(GetTempFileNameA((folder + "\\").c_str(), "KVZ", 0xBEEF, raw_path), 0u);
  HFILE h = _lcreat(raw_path, 0);
  ASSERT_NE(h, HFILE_ERROR);
  _lclose(h);
  // _lcreat takes attributes but no share mode, so the file is closed and opened again to hold it
  // exclusively while writing.
  h = _lopen(raw_path, OF_WRITE | OF_SHARE_EXCLUSIVE);
  ASSERT_NE(h, HFILE_ERROR);
  // Pieces of 32768 bytes with the remainder last: a 70000-byte stream goes out as 32768, 32768
  // and 4464.
  for (size_t at = 0; at < raw.size(); at += 0x8000) {
    UINT n = static_cast<UINT>(std::min<size_t>(0x8000, raw.size() - at));
    ASSERT_EQ(_lwrite(h, reinterpret_cast<LPCCH>(raw.data() + at), n), n);
  }
  _lclose(h);
  std::string final_path = folder + "\\setup.exe";
  EXPECT_EQ(expand_file(raw_path, final_path), static_cast<LONG>(data.size()));
  EXPECT_TRUE(DeleteFileA(raw_path));
  EXPECT_EQ(read_bytes(path("KVW1234.TMP/setup.exe")), data);
  EXPECT_TRUE(DeleteFileA(final_path.c_str()));
  // A directory can be removed only when empty, so success here shows that the sequence left no
  // other file behind.
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

// An SZDD stream of 64 MiB of spaces built directly: every item a match of
// 18 bytes into the space-filled window, 8 items to a flag byte.
std::vector<uint8_t> spaces_stream(uint32_t length) {
  // Eight signature bytes, mode 'A' and a zero byte, followed by the length low byte first: 64 MiB
  // is 0x04000000, written as 00 00 00 04.
  std::vector<uint8_t> out = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 0};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  uint32_t left = length;
  while (left > 0) {
    out.push_back(0x00);  // eight matches follow
    for (int item = 0; item < 8 && left > 0; ++item) {
      uint32_t n = std::min<uint32_t>(18, left);
      if (n < 3) {  // too short for a match: literals
        out.back() |= static_cast<uint8_t>(1u << item);
        out.push_back(' ');
        left -= 1;
        continue;
      }
      out.push_back(0x00);                         // position 0, low byte
      // The low nibble stores the length minus 3, so 18 becomes 15. For 64 MiB, 67108864 is
      // 3728270 times 18 plus 4, and the last match stores 1.
      out.push_back(static_cast<uint8_t>(n - 3));  // position high nibble 0, length n
      left -= n;
    }
  }
  return out;
}

TEST_F(Lz32Test, ExpansionStreamsWithBoundedMemory) {
  const uint32_t length = 64u << 20;
  write_bytes(path("raw"), spaces_stream(length));
  long result = 0, growth_kb = 0;
  ASSERT_NO_FATAL_FAILURE(expand_measured(&result, &growth_kb));
  EXPECT_EQ(result, static_cast<long>(length));
  // Holding the whole output would take 64 MiB, four times this limit.
  EXPECT_LT(growth_kb, 16 * 1024) << "peak RSS grew by " << growth_kb << " KiB for a 64 MiB output";
  EXPECT_EQ(std::filesystem::file_size(path("out")), length);
  std::ifstream in(path("out"), std::ios::binary);
  std::vector<char> chunk(1 << 20);
  size_t spaces = 0;
  // A short final read sets the fail bit but still delivers bytes, so gcount keeps the loop going
  // for that last chunk.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) spaces += chunk[static_cast<size_t>(i)] == ' ';
    if (in.eof()) break;
  }
  EXPECT_EQ(spaces, length);
  std::filesystem::remove(path("out"));
}

}  // namespace

namespace zstd_frames {

// A frame of one raw block, built by hand so that each header field can be
// set apart: window_log 0 makes a single-segment frame (window = content).
std::vector<uint8_t> raw_frame(const std::vector<uint8_t>& content, int window_log, bool with_size,
                               uint64_t claimed_size, uint8_t dictionary_id = 0) {
  std::vector<uint8_t> frame(std::begin(zstd_entry::kMagic), std::end(zstd_entry::kMagic));
  // No checksum flag is set, so the frame ends with its block and a wrong header field is the only
  // thing that can be refused.
  uint8_t descriptor = with_size ? 0xC0 : 0x00;  // an 8-byte content size, or none
  if (window_log == 0) descriptor |= 0x20;
  if (dictionary_id) descriptor |= 0x01;
  frame.push_back(descriptor);
  // The exponent sits in the upper five bits, counted from 10: a window log of 20 gives 0x50, and
  // 27 gives 0x88.
  if (window_log) frame.push_back(static_cast<uint8_t>((window_log - 10) << 3));
  if (dictionary_id) frame.push_back(dictionary_id);
  for (int i = 0; with_size && i < 8; ++i) frame.push_back(static_cast<uint8_t>(claimed_size >> (8 * i)));
  // Bit 0 marks the last block, bits 1 and 2 are zero for a raw one, and the size starts at bit 3.
  // For 5000 bytes that is 40001, written as 41 9C 00.
  const uint32_t block = static_cast<uint32_t>(content.size()) << 3 | 1;  // last block, raw
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<uint8_t>(block >> (8 * i)));
  frame.insert(frame.end(), content.begin(), content.end());
  return frame;
}

}  // namespace zstd_frames

TEST_F(Lz32Test, ExpandsZstdFramesOfEverySize) {
  std::vector<uint8_t> repetitive;
  // The text repeats after 5000 lines, or 198890 bytes, so matches have to reach back that far to
  // find the previous round.
  for (int i = 0; repetitive.size() < 12'000'000; ++i) {
    std::string line = "line " + std::to_string(i % 5000) + " of a long and repetitive text\n";
    repetitive.insert(repetitive.end(), line.begin(), line.end());
  }
  struct {
    const char* label;
    std::vector<uint8_t> data;
    int level;
  } cases[] = {
      {"empty", {}, 19},
      {"one byte", {0x42}, 19},
      {"incompressible", kernel_test::sample_bytes(300000, 3), 19},
      {"12 MB, long mode", repetitive, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> frame = zstd_entry::encode(c.data, {c.level});
    ASSERT_TRUE(zstd_entry::has_magic(frame));
    write_bytes(path("raw"), frame);
    EXPECT_EQ(expand_file(path("raw"), path("out")), static_cast<LONG>(c.data.size()));
    EXPECT_EQ(read_bytes(path("out")), c.data);
  }
  // The hand-made frames below are sound where their header is.
  const std::vector<uint8_t> content = bytes_of("hand-made frame");
  // 0 takes the single-segment form, 10 is the smallest log the window byte can express, and 27 is
  // the largest accepted, since the next test sees 28 refused.
  for (int window_log : {0, 10, 27}) {
    write_bytes(path("raw"), zstd_frames::raw_frame(content, window_log, true, content.size()));
    EXPECT_EQ(expand_file(path("raw"), path("out")), static_cast<LONG>(content.size())) << window_log;
    EXPECT_EQ(read_bytes(path("out")), content);
  }
}

// Each damage is refused with the LZ32 error that says what kind it is.
TEST_F(Lz32Test, DamagedOrRefusedZstdFramesAreNegative) {
  using zstd_frames::raw_frame;
  std::vector<uint8_t> text;
  while (text.size() < 200000) {
    std::string line = "a line of text " + std::to_string(text.size() % 977) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const std::vector<uint8_t> good = zstd_entry::encode(text);
  ASSERT_GT(good.size(), 100u);
  // The checksum is the frame's last four bytes, so dropping two leaves it incomplete, and
  // flipping the last byte leaves the data intact but the sum wrong.
  auto cut = [&](size_t keep) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(keep)); };
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> v = good;
    v[at] ^= 0x01;
    return v;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> two_frames = good;
  two_frames.insert(two_frames.end(), good.begin(), good.end());
  const std::vector<uint8_t> content(5000, 'z');
  // Input that ends early gives LZERROR_READ, contents that contradict the frame give
  // LZERROR_BADVALUE, and features that are not accepted give LZERROR_UNKNOWNALG. A size of
  // 0x80000000 is one more than the LONG that LZCopy returns can hold. In a single-segment frame
  // the content size is also the window, so 2^27 + 1 is one byte over the limit.
  struct {
    const char* label;
    std::vector<uint8_t> file;
    LONG expected;
  } cases[] = {
      {"magic only", cut(4), LZERROR_READ},
      {"header cut", cut(6), LZERROR_READ},
      {"half the frame", cut(good.size() / 2), LZERROR_READ},
      {"checksum cut", cut(good.size() - 2), LZERROR_READ},
      {"bad checksum", flipped(good.size() - 1), LZERROR_BADVALUE},
      {"damaged block", flipped(good.size() / 2), LZERROR_BADVALUE},
      {"a byte after the frame", trailing, LZERROR_BADVALUE},
      {"two frames", two_frames, LZERROR_BADVALUE},
      {"content size one too large", raw_frame(content, 20, true, content.size() + 1), LZERROR_BADVALUE},
      {"content size one too small", raw_frame(content, 20, true, content.size() - 1), LZERROR_BADVALUE},
      {"content size too large for LZCopy", raw_frame(content, 20, true, 0x80000000u), LZERROR_BADVALUE},
      {"no content size", raw_frame(content, 20, false, 0), LZERROR_UNKNOWNALG},
      {"window of 2^28", raw_frame(content, 28, true, content.size()), LZERROR_UNKNOWNALG},
      {"single segment of 2^27 + 1", raw_frame(content, 0, true, (1u << 27) + 1), LZERROR_UNKNOWNALG},
      {"dictionary", raw_frame(content, 20, true, content.size(), 7), LZERROR_UNKNOWNALG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_bytes(path("raw"), c.file);
    EXPECT_EQ(expand_file(path("raw"), path("out")), c.expected);
  }
  // Refusals decided by the header write nothing at all.
  write_bytes(path("raw"), raw_frame(content, 28, true, content.size()));
  ASSERT_EQ(expand_file(path("raw"), path("out")), LZERROR_UNKNOWNALG);
  // The file exists because OF_CREATE makes or empties it before LZCopy looks at the header.
  EXPECT_EQ(std::filesystem::file_size(path("out")), 0u);
}

// Memory follows the frame's window (at most 128 MiB), not the output's size.
TEST_F(Lz32Test, ZstdExpansionIsBoundedByTheWindow) {
  const size_t length = size_t{192} << 20;
  {
    // The block frees the 192 MiB input and its frame before the measurement, so the forked child
    // does not start out holding them.
    std::vector<uint8_t> data(length);
    // One byte per 4096 gets the block's number modulo 256, so the data is nearly all zeros but
    // not uniform.
    for (size_t i = 0; i < length; i += 4096) data[i] = static_cast<uint8_t>(i >> 12);
    std::vector<uint8_t> frame = zstd_entry::encode(data, {1});
    zstd_entry::Header header;
    ASSERT_EQ(zstd_entry::parse_header(frame, header), zstd_entry::Status::Ok);
    // A smaller window would let the memory limit below pass without testing the largest case.
    ASSERT_EQ(header.window_size, uint64_t{1} << zstd_entry::kWindowLogMax);
    write_bytes(path("raw"), frame);
  }
  long result = 0, growth_kb = 0;
  ASSERT_NO_FATAL_FAILURE(expand_measured(&result, &growth_kb));
  EXPECT_EQ(result, static_cast<long>(length));
  // 160 MiB lies between the 128 MiB window and the 192 MiB output, so keeping the window fits and
  // keeping the whole output does not.
  EXPECT_LT(growth_kb, 160 * 1024) << "peak RSS grew by " << growth_kb << " KiB for a 192 MiB output";
  EXPECT_EQ(std::filesystem::file_size(path("out")), length);
  std::filesystem::remove(path("out"));
}
