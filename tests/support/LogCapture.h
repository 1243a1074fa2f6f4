#pragma once
// Reads the lines that this process's NSLog wrote after the capture began.
#include <string>
#include <vector>

namespace tavelo::testing {

class LogCapture {
 public:
  LogCapture();
  // Flushes the log and returns the messages (time stamp removed) since
  // construction, each counted repeat given back as the message itself.
  std::vector<std::string> messages() const;
  // How many messages since construction equal `message`.
  int count(const std::string& message) const;
  // True when a message since construction begins with `prefix`.
  bool contains(const std::string& prefix) const;

 private:
  size_t start_;
};

}  // namespace tavelo::testing
