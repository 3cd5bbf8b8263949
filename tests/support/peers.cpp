/*
 * Maps each Peer to the path built in through its QUORIN_PEER_ macro and to the name shown when a
 * test skips.
 */
#include "peers.h"

namespace quorin::test {

std::string peer_path(Peer peer) {
  switch (peer) {
    case Peer::Windres: return QUORIN_PEER_WINDRES;
    case Peer::RcPreprocessor: return QUORIN_PEER_RC_CPP;
    case Peer::Mscompress: return QUORIN_PEER_MSCOMPRESS;
    case Peer::Msexpand: return QUORIN_PEER_MSEXPAND;
    case Peer::Tmux: return QUORIN_PEER_TMUX;
    case Peer::Minisign: return QUORIN_PEER_MINISIGN;
  }
  // Reached only by a value outside the enum; the empty path then reads as "not found".
  return {};
}

const char* peer_name(Peer peer) {
  switch (peer) {
    case Peer::Windres: return "windres";
    case Peer::RcPreprocessor: return "cpp";
    case Peer::Mscompress: return "mscompress";
    case Peer::Msexpand: return "msexpand";
    case Peer::Tmux: return "tmux";
    case Peer::Minisign: return "minisign";
  }
  return "?";
}

}  // namespace quorin::test
