#include "kernel/publisher.h"

namespace platform {
namespace {

std::string& line() {
  static std::string text;
  return text;
}

}  // namespace

void set_publisher_line(std::string text) { line() = std::move(text); }
const std::string& publisher_line() { return line(); }

}  // namespace platform
