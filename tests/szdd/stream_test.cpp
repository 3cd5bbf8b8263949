// The streaming decoder on files and pipes: same bytes and same status as the
// whole-buffer decoder, whatever sizes the reads come in, and clear errors when a
// descriptor fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "szdd/szdd.h"
#include "szdd_test_support.h"

namespace {

using namespace szdd_test;
using szdd::Status;

struct Result {
  Status status;
  Bytes out;
  uint64_t written;
};

// Feeds `data` into a pipe in pieces of the given sizes (cycled) from another thread.
class PipeFeeder {
 public:
  PipeFeeder(const Bytes& data, std::vector<size_t> pieces) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    m_read = fds[0];
    m_thread = std::thread([this, &data, pieces, w = fds[1]] {
      size_t at = 0, k = 0;
      while (at < data.size()) {
        size_t n = std::min(pieces[k++ % pieces.size()], data.size() - at);
        ssize_t r = write(w, data.data() + at, n);
        if (r <= 0) break;  // the reader gave up early
        at += size_t(r);
      }
      close(w);
    });
  }
  ~PipeFeeder() {
    close(m_read);  // unblocks the writer if the decoder stopped reading
    m_thread.join();
  }
  int fd() const { return m_read; }

 private:
  int m_read = -1;
  std::thread m_thread;
};

class Stream : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
  }

  Result decode_to_file(int in_fd) {
    std::string out_path = path("out.bin");
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(out_fd, 0);
    Result r{};
    r.status = szdd::decode_fd(in_fd, out_fd, &r.written);
    close(out_fd);
    r.out = read_bytes(out_path);
    return r;
  }

  Result decode_file(const Bytes& file) {
    write_bytes(path("in.sz"), file);
    int in_fd = open(path("in.sz").c_str(), O_RDONLY);
    EXPECT_GE(in_fd, 0);
    Result r = decode_to_file(in_fd);
    close(in_fd);
    return r;
  }

  Result decode_pipe(const Bytes& file, std::vector<size_t> pieces) {
    PipeFeeder feeder(file, std::move(pieces));
    return decode_to_file(feeder.fd());
  }
};

// Sizes past the decoder's 256 KiB output chunk and input buffer, and read pieces
// that split groups, pairs and the header.
TEST_F(Stream, FilesAndPipesMatchTheWholeBufferDecode) {
  const std::vector<std::vector<size_t>> piece_sets = {{1}, {3, 7, 1}, {4099}, {65536}, {13, 262144}};
  for (Corpus c : {Corpus::Text, Corpus::Binary, Corpus::Runs, Corpus::Random}) {
    for (size_t size : {0, 1, 17, 4097, 32769, 700000}) {
      SCOPED_TRACE(std::string(corpus_name(c)) + " " + std::to_string(size));
      Bytes input = make_input(c, size, uint32_t(size) + 3);
      Bytes file = szdd::encode(input);
      Result r = decode_file(file);
      EXPECT_EQ(r.status, Status::Ok);
      EXPECT_EQ(r.written, size);
      EXPECT_TRUE(r.out == input);
      for (const auto& pieces : piece_sets) {
        if (pieces[0] == 1 && size > 40000) continue;  // a byte per write is slow and adds nothing there
        Result p = decode_pipe(file, pieces);
        EXPECT_EQ(p.status, Status::Ok);
        EXPECT_TRUE(p.out == input) << "pieces of " << pieces[0];
      }
    }
  }
}

// Long runs decode to many output chunks from little input.
TEST_F(Stream, HighlyCompressibleInputCrossesManyOutputChunks) {
  Bytes input(3 * 1024 * 1024 + 5, 'r');
  input[1000000] = 'x';
  Bytes file = szdd::encode(input);
  Result r = decode_pipe(file, {8192});
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.written, input.size());
  EXPECT_TRUE(r.out == input);
}

// Errors in the data: the same status and the same bytes as the whole-buffer form.
TEST_F(Stream, DamagedStreamsGiveTheWholeBufferStatusAndBytes) {
  Bytes input = make_input(Corpus::Text, 300000, 9);
  Bytes good = szdd::encode(input);
  std::vector<std::pair<std::string, Bytes>> files;
  for (size_t cut :
       {size_t(9), size_t(14), size_t(15), size_t(16), size_t(1000), good.size() / 2, good.size() - 2, good.size() - 1})
    files.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + ptrdiff_t(cut))});
  Bytes extra = good;
  extra.push_back(0);
  files.push_back({"one byte extra", extra});
  Bytes shorter_length = good;
  shorter_length[10] = uint8_t(shorter_length[10] - 1);
  files.push_back({"length one short", shorter_length});
  files.push_back({"not SZDD", Bytes(100, 'n')});
  files.push_back({"empty", {}});
  files.push_back({"mode B", szdd_file(1, {0x01, 'x'}, 'B')});
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    Bytes whole;
    Status expected = szdd::decode(file, whole);
    Result r = decode_file(file);
    EXPECT_EQ(r.status, expected);
    EXPECT_TRUE(r.out == whole);
    EXPECT_EQ(r.written, whole.size());
    Result p = decode_pipe(file, {5000});
    EXPECT_EQ(p.status, expected);
    EXPECT_TRUE(p.out == whole);
  }
}

// Excess data in a write of its own, after the items, is still noticed.
TEST_F(Stream, ExcessInASeparateWriteIsSizeMismatch) {
  Bytes input = make_input(Corpus::Binary, 5000, 2);
  Bytes file = szdd::encode(input);
  file.push_back(0x55);
  // The last piece holds only the extra byte.
  Result p = decode_pipe(file, {file.size() - 1, 1});
  EXPECT_EQ(p.status, Status::SizeMismatch);
  EXPECT_TRUE(p.out == input);
}

TEST_F(Stream, QBasicVariantStreams) {
  LzssWriter w;
  w.literal('X');
  w.copy(4078, 5);
  w.literals({'-', 'y'});
  w.copy(4076, 3);
  Result r = decode_file(qbasic_file(11, w.bytes()));
  EXPECT_EQ(r.status, Status::Ok);
  EXPECT_EQ(r.out, (Bytes{'X', 'X', 'X', 'X', 'X', 'X', '-', 'y', ' ', ' ', 'X'}));
}

TEST_F(Stream, FailingDescriptorsAreReadAndWriteErrors) {
  Bytes input = make_input(Corpus::Text, 100000, 6);
  write_bytes(path("in.sz"), szdd::encode(input));

  // A full disk: /dev/full refuses every write with ENOSPC, also for root.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full not available";
  int in_fd = open(path("in.sz").c_str(), O_RDONLY);
  uint64_t written = 7;
  errno = 0;
  EXPECT_EQ(szdd::decode_fd(in_fd, full, &written), Status::WriteError);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(written, 0u);
  close(full);
  close(in_fd);

  // A directory cannot be read.
  int dir_fd = open(dir().c_str(), O_RDONLY | O_DIRECTORY);
  int out_fd = open(path("out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(szdd::decode_fd(dir_fd, out_fd, &written), Status::ReadError);
  EXPECT_EQ(errno, EISDIR);
  close(dir_fd);
  close(out_fd);

  // A closed output descriptor.
  in_fd = open(path("in.sz").c_str(), O_RDONLY);
  EXPECT_EQ(szdd::decode_fd(in_fd, -1, nullptr), Status::WriteError);
  close(in_fd);
}

}  // namespace
