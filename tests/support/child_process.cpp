/*
 * Builds the null-ended argument and environment arrays for a child and starts it with
 * posix_spawnp, whose file actions run in the child in the order they are added.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace wp::test {
namespace {

// `environment` plus the current one, less the names it sets.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& environment) {
  std::vector<std::string> out = environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    // The "=" is compared too, so setting PATHS=x does not drop an inherited PATH=y: "PATHS"
    // differs from "PATH=".
    for (const std::string& set : environment)
      overridden = overridden || set.compare(0, name.size() + 1, name + "=") == 0;
    if (!overridden) out.push_back(entry);
  }
  return out;
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, const std::string& cwd,
                   const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Kept in a named vector because `env` points into these strings until the spawn.
  const std::vector<std::string> envStrings = EnvironmentWith(environment);
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Added after descriptor 1 is opened, so stderr shares the log's open file.
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  // Comes after the opens, so a relative `log` is resolved from the test's directory, not `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, args[0], &files, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&files);
  return failed ? 0 : pid;
}

}  // namespace wp::test
