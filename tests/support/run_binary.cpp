/*
 * Starts a program with its output and error streams on two pipes, reads both to their end, then
 * reaps the child and returns texts and status. RunBrantex only puts the optional runner and the
 * binary in front of the arguments; RunCommand does the rest. The child's environment is built in
 * full for each run instead of changing this process's own.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

#ifndef BRANTEX_BUILT_BINARY
#define BRANTEX_BUILT_BINARY "brantex"
#endif

std::string BrantexBinary() {
  const char* binary = std::getenv("BRANTEX_BINARY");
  return binary != nullptr && binary[0] != 0 ? binary : BRANTEX_BUILT_BINARY;
}

bool IsWindowsBinary() {
  const std::string binary = BrantexBinary();
  return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

// Every "\n" gains a "\r", so "a\nb\n" becomes "a\r\nb\r\n". Text that already has CR LF would end
// up with two CRs.
std::string ConsoleText(const std::string& text) {
  if (!IsWindowsBinary()) {
    return text;
  }
  std::string translated;
  for (char c : text) {
    if (c == '\n') {
      translated += '\r';
    }
    translated += c;
  }
  return translated;
}

namespace {

std::vector<std::string> Command(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (const char* runner = std::getenv("BRANTEX_RUNNER"); runner != nullptr && runner[0] != 0) {
    // The runner is split at white space without regard to quotes, so "env wine" gives two words,
    // and a path containing a space cannot be given.
    std::istringstream words(runner);
    for (std::string word; words >> word;) {
      command.push_back(word);
    }
  }
  command.push_back(BrantexBinary());
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Both pipes are served together: a child blocked on a full error pipe would never finish its
// output if that were read first. Takes over both descriptors and closes them.
void Drain(int outFd, int errFd, RunResult& result) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      // A failed poll, such as one interrupted by a signal, is simply tried again.
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      // A closed pipe is reported in revents even though only POLLIN was asked for; read then
      // returns 0, which ends that stream.
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
    }
  }
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with the test's own entries in place of any of the same name. The
// log switch comes from an empty scratch config home unless the test gives one, so that a
// developer's own setting never reaches the runs.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  // Static, so that the directory still exists while the child runs.
  static TempDir emptyConfig;
  std::vector<std::string> entries = overrides;
  // Looks at entries as it grows, so the scratch config home added below also displaces an
  // inherited one. It must therefore be added before the inherited entries are copied.
  auto overridden = [&entries](const std::string& name) {
    for (const std::string& entry : entries) {
      if (NameOf(entry) == name) {
        return true;
      }
    }
    return false;
  };
  if (!overridden("XDG_CONFIG_HOME")) {
    entries.push_back("XDG_CONFIG_HOME=" + emptyConfig.Path());
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(NameOf(*entry))) {
      entries.emplace_back(*entry);
    }
  }
  return entries;
}

}  // namespace

RunResult RunBrantex(const std::vector<std::string>& arguments, const std::string& directory,
                     const std::vector<std::string>& environment) {
  return RunCommand(Command(arguments), directory, environment);
}

RunResult RunCommand(const std::vector<std::string>& arguments, const std::string& directory,
                     const std::vector<std::string>& environment) {
  std::vector<std::string> command = arguments;
  // The pointers refer to the strings in command, which must stay unchanged until the spawn; envp
  // depends on envStrings in the same way.
  std::vector<char*> argv;
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  std::vector<std::string> envStrings = Environment(environment);
  std::vector<char*> envp;
  for (std::string& entry : envStrings) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
  // makes on its standard streams stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (!directory.empty()) {
    // The change of directory comes before the program is executed, so a relative path to the
    // binary is resolved from there.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  }
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must be closed before Drain, or the pipes would never report their
  // end.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + command[0]);
  }
  Drain(outPipe[0], errPipe[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is reported as a shell does: signal 9 gives 137.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}
