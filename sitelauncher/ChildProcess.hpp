#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Vantrel::sitelauncher {

/// How to start one supervised child.
struct ChildSpec {
    std::string program;                        // absolute path
    std::vector<std::string> args;              // after the program name
    std::vector<std::string> extraEnvironment;  // "NAME=value", given to this child only
    std::string workingDirectory;
    int standardInput = -1;                     // descriptor to give as fd 0; -1 for /dev/null
};

/// Starts the child in a process group of its own (its pid) with PR_SET_PDEATHSIG
/// SIGTERM, so that it ends when the calling thread ends; SIGTERM lets an nginx master
/// take its workers along. The child gets the launcher's environment plus its extra
/// entries, an empty signal mask and default signal actions, /dev/null as standard
/// output and the launcher's standard error. Call it from the thread that supervises
/// the child. Returns the pid, or 0 with the errno of the failed step (fork, or any
/// step in the child up to exec) in error.
[[nodiscard]] pid_t spawnChild(const ChildSpec& spec, int& error);

/// Waits until the group's leader has ended, kills what is left of its group (an nginx
/// master killed from outside leaves workers holding the port) and waits until the
/// group is empty. Returns the leader's wait status.
int reapGroup(pid_t leader);

/// Reaps the ended children of this process that belong to no group spawnChild started:
/// descendants that left their child's group (setsid, as a background mail delivery does)
/// and came back to this subreaper when their parent ended. Nobody else waits for them,
/// so without this each would stay a zombie for the launcher's life. Any thread.
void reapStrays();

/// "exit code N" or "signal N" of a wait status.
[[nodiscard]] std::string describeWaitStatus(int status);

} // namespace Vantrel::sitelauncher
