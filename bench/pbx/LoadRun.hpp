#pragma once

#include "bench/pbx/BenchEnv.hpp"
#include "bench/pbx/SippLoad.hpp"

#include "common/redis/Connection.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Vantrel::bench {

/// A failed run: thrown, not exit(), so that the servers and SIPp of the run are stopped
/// on the way out.
struct RunFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& why);

/// Runs a benchmark's body; a failure is printed under the program's name and gives 1.
int runBenchmark(const char* program, const std::function<int()>& body);

/// The numbers after `tag` in a logged line ("REG s0 u0 s1 u1 ..."); empty when not such a line.
std::vector<double> loggedNumbers(const std::string& line, const std::string& tag);
/// Milliseconds from (s0, u0) to (s1, u1), seconds and microseconds as SIPp logs them.
double msBetween(double s0, double u0, double s1, double u1);
[[nodiscard]] inline double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

/// One server as the load sees it: where SIP goes, how its CPU time is read.
struct Server {
    std::string name;
    std::string address;                     ///< host:port for SIPp
    std::function<double()> cpuMs;          ///< the server's own CPU time so far
    std::function<double()> relayCpuMs;     ///< the relay's, where there is one
    bool relays = false;                    ///< answers name a relay port, not the callee's
};

/// Where a run's files go and what all its SIPp runs share.
struct Load {
    std::filesystem::path folder;
    std::string sippCpus;
    std::uint16_t uasPort = 0;   ///< where the registered users' phones (SIPp) listen
    long users = 0;
    long window = 0;             ///< REGISTER exchanges in flight
    long registerRounds = 1;     ///< REGISTERs of every user in a run: the first binds, the rest refresh
};

/// Ends the run unless SIPp ran all `expected` to their end and at most `maxFailureShare`
/// of them failed.
void checkOutcome(const std::string& what, const SippOutcome& out, long long expected, double maxFailureShare);

/// Waits until the phones' socket is bound, so that no request waits for a retransmission.
void waitBound(std::uint16_t port);

/// The users (number; digest credentials) for register.xml, in `load.folder`/users.csv.
void writeUsersFile(const Load& load, const std::vector<std::pair<std::string, std::string>>& users);

struct RegisterFigures {
    double rate = 0;
    double cpuUsPer = 0;
    double p50 = 0, p99 = 0;            ///< REGISTER with credentials to 200, ms
    double wholeP50 = 0, wholeP99 = 0;  ///< first REGISTER to 200, ms
};

/// Digest REGISTER of every user of users.csv at `server`, each binding naming the phones
/// at `load.uasPort`; at most `maxFailureShare` may fail.
RegisterFigures registerAll(const Load& load, const Server& server, double maxFailureShare);
void printRegister(const char* name, const RegisterFigures& f);

/// The bindings the PBX keeps in Redis (-1 when Redis cannot be read).
long reginfoKeys(const rediscpp::Endpoint& redis);

} // namespace Vantrel::bench
