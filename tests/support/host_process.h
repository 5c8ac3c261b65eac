// Runs a program as a separate process on the host, for tests of the real executables:
// with fd 1 on a pipe (no console to read) or on a pseudo-terminal that answers prompts.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kova::testkit {

struct ProcessResult {
  int exitCode = -1;   // -1 when the process did not exit normally
  std::string output;  // what it wrote to fd 1 (and fd 2, unless kept apart)
  std::string errors;  // what it wrote to fd 2, when kept apart
};

// Runs argv[0] with these arguments in `dir`, its output captured through a pipe. A file size
// limit other than 0 stands for a full disk: writes beyond it come back short (SIGXFSZ is
// ignored). With `apart`, fd 2 is captured on its own.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& dir = ".",
                         size_t fileSizeLimit = 0, bool apart = false);

// Runs it on a pseudo-terminal: whenever the output so far ends with prompts[i].first,
// writes prompts[i].second (in order). A child silent for two minutes is taken to wait for
// an answer that never comes: it is killed (exit code -1).
ProcessResult runOnTerminal(const std::vector<std::string>& argv, const std::string& dir,
                            const std::vector<std::pair<std::string, std::string>>& prompts);

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets TZ for this process and the programs it starts, for the object's life; then puts
// back what was there, or its absence, whatever way the test ends.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_;
  std::string old_;
};

void writeHostFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readHostFile(const std::string& path);

}  // namespace kova::testkit
