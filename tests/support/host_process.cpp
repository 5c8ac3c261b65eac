/*
 * Runs test programs as child processes and collects what they print. runProcess reads fd 1 and fd
 * 2 through pipes, while runOnTerminal drives the child on a pseudo-terminal and types scripted
 * answers whenever the output ends with the next prompt. Both share execIn, which changes folder
 * and execs in the child, and waitFor, which reaps the child and turns its status into an exit
 * code. TempDir and ScopedTimeZone undo their setup in their destructors.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kova::testkit {

namespace {

[[noreturn]] void execIn(const std::vector<std::string>& argv, const std::string& dir) {
  // Failure of chdir or exec shows only as exit status 127, which waitFor hands back as the exit
  // code.
  if (chdir(dir.c_str()) != 0) _exit(127);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execv does not search PATH, so argv[0] must name the program by its path.
  execv(args[0], args.data());
  _exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  // Retries until waitpid succeeds, so a signal arriving during the wait does not lose the status.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal, such as runOnTerminal's SIGKILL, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& dir,
                         size_t fileSizeLimit, bool apart) {
  int fds[2], errs[2];
  if (pipe(fds) != 0 || pipe(errs) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    // Without apart, fd 2 shares the first pipe, so both streams interleave in output and errors
    // stays empty.
    dup2(apart ? errs[1] : fds[1], 2);
    for (int fd : {fds[0], fds[1], errs[0], errs[1]}) close(fd);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // The limit and the ignored signal survive exec, so the program's writes past the limit fail
    // instead of killing it.
    if (fileSizeLimit != 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execIn(argv, dir);
  }
  // The parent must drop its write ends, or the reads below would never see end of file.
  close(fds[1]);
  close(errs[1]);
  ProcessResult r;
  // Both pipes at once, so that neither fills while the other is read.
  struct pollfd watch[2] = {{fds[0], POLLIN, 0}, {errs[0], POLLIN, 0}};
  std::string* into[2] = {&r.output, &r.errors};
  // Counts the pipes not yet at end of file; the child is reaped only after both have ended.
  int open = 2;
  while (open > 0) {
    if (poll(watch, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (watch[i].fd < 0 || watch[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(watch[i].fd, buf, sizeof buf);
      // A read of 0 or an error retires that pipe; poll skips entries whose fd is -1.
      if (n > 0) {
        into[i]->append(buf, size_t(n));
      } else {
        close(watch[i].fd);
        watch[i].fd = -1;
        --open;
      }
    }
  }
  r.exitCode = waitFor(pid);
  return r;
}

ProcessResult runOnTerminal(const std::vector<std::string>& argv, const std::string& dir,
                            const std::vector<std::pair<std::string, std::string>>& prompts) {
  int master = -1;
  // The child gets the terminal's far side as fds 0 to 2, and master is the parent's side.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) execIn(argv, dir);
  ProcessResult r;
  size_t next = 0;
  char buf[4096];
  // Only a child that waits for an answer no prompt gives stays silent this long; a sanitizer
  // build on a loaded two-core machine may take seconds between outputs. The hung child is
  // ended and fails the test through its output and exit code.
  constexpr int kSilenceLimitMs = 120000;
  bool hung = false;
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    int ready = poll(&pfd, 1, kSilenceLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    // A poll error ends the loop without killing the child; only a timeout marks it hung.
    if (ready <= 0) {
      hung = ready == 0;
      break;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.output.append(buf, size_t(n));
    // Only prompts[next] is checked, against the tail of all output so far, so a prompt split
    // across reads still matches and each answer is sent once.
    if (next < prompts.size() && r.output.size() >= prompts[next].first.size() &&
        r.output.compare(r.output.size() - prompts[next].first.size(), std::string::npos,
                         prompts[next].first) == 0) {
      const std::string& answer = prompts[next++].second;
      if (write(master, answer.data(), answer.size()) < 0) break;
    }
  }
  if (hung) kill(pid, SIGKILL);
  close(master);
  r.exitCode = waitFor(pid);
  return r;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kova-test-XXXXXX").string();
  // mkdtemp replaces the Xs in place, which needs the writable buffer from data().
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and folders a test made must not stop the clean-up.
  std::filesystem::permissions(path_, std::filesystem::perms::all,
                               std::filesystem::perm_options::add, ec);
  // The error_code overloads keep the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  const char* old = std::getenv("TZ");
  had_ = old != nullptr;
  // Copies the old value before setenv can invalidate the pointer.
  if (had_) old_ = old;
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    // A TZ that was absent is removed, not set empty.
    unsetenv("TZ");
  }
  tzset();
}

void writeHostFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readHostFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace kova::testkit
