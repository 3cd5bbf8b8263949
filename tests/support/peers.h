// The real programs the tests compare with, as the build found them
// (cmake/QuorinPeers.cmake). A build configured for CI has all of them;
// elsewhere a test whose peer is missing skips with QUORIN_REQUIRE_PEER.
#pragma once

#include <string>

namespace quorin::test {

enum class Peer { Windres, RcPreprocessor, Mscompress, Msexpand, Tmux, Minisign };

// The program's path; empty when the build did not find it.
std::string peer_path(Peer peer);
const char* peer_name(Peer peer);

}  // namespace quorin::test

// Skips the test (a gtest skip) when `peer` was not found.
#define QUORIN_REQUIRE_PEER(peer)                                                           \
  do {                                                                                      \
    if (::quorin::test::peer_path(peer).empty())                                            \
      GTEST_SKIP() << ::quorin::test::peer_name(peer) << " was not found when configuring"; \
  } while (0)
