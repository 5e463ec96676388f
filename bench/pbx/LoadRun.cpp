#include "bench/pbx/LoadRun.hpp"

#include "bench/pbx/PbxWorld.hpp"

#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "VtTestPaths.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace Vantrel::bench {

using namespace std::chrono_literals;

void fail(const std::string& why)
{
    throw RunFailed(why);
}

int runBenchmark(const char* program, const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        std::cerr << program << ": " << e.what() << std::endl;
        return 1;
    }
}

std::vector<double> loggedNumbers(const std::string& line, const std::string& tag)
{
    std::vector<double> numbers;
    if (line.rfind(tag + " ", 0) != 0)
        return numbers;
    std::istringstream in(line.substr(tag.size() + 1));
    double value = 0;
    while (in >> value)
        numbers.push_back(value);
    return numbers;
}

double msBetween(double s0, double u0, double s1, double u1)
{
    return (s1 - s0) * 1000.0 + (u1 - u0) / 1000.0;
}

void checkOutcome(const std::string& what, const SippOutcome& out, long long expected, double maxFailureShare)
{
    const long long ended = out.successful + out.failed;
    if (out.successful < 0 || out.failed < 0 || ended != expected || (out.exitCode != 0 && out.exitCode != 1))
        fail(what + ": SIPp ended with code " + std::to_string(out.exitCode) + ", " + std::to_string(out.successful) +
             " successful and " + std::to_string(out.failed) + " failed of " + std::to_string(expected) + "\n" +
             out.errors);
    if (out.failed > 0 && failureShare(out.failed, expected) > maxFailureShare)
        fail(what + ": " + std::to_string(out.failed) + " of " + std::to_string(expected) + " failed\n" + out.errors);
}

void waitBound(std::uint16_t port)
{
    if (!Vantrel::test::waitFor([&] { return !Vantrel::test::canBindLoopback(SOCK_DGRAM, port); }, 30s))
        fail("the phones did not bind port " + std::to_string(port));
}

void writeUsersFile(const Load& load, const std::vector<std::pair<std::string, std::string>>& users)
{
    std::ofstream usersFile(load.folder / "users.csv");
    usersFile << "SEQUENTIAL\n";
    for (const auto& [number, password] : users)
        usersFile << number << ";[authentication username=" << number << " password=" << password << "]\n";
}

RegisterFigures registerAll(const Load& load, const Server& server, double maxFailureShare)
{
    const double cpuBefore = server.cpuMs();
    const long exchanges = load.users * std::max(1L, load.registerRounds);
    SippLoad sipp(load.folder, server.name + "-register", load.sippCpus,
                  {server.address, "-sf", scenario("register.xml"), "-inf", (load.folder / "users.csv").string(), "-i",
                   "127.0.0.1", "-p", std::to_string(Vantrel::test::freeTcpAndUdpPort()), "-m",
                   std::to_string(exchanges), "-r", "100000", "-l", std::to_string(load.window), "-auth_uri",
                   PbxWorld::kDomain, "-key", "domain", PbxWorld::kDomain, "-key", "uas",
                   "127.0.0.1:" + std::to_string(load.uasPort)},
                  std::chrono::seconds(60 + exchanges / 20));
    const auto out = sipp.finish();
    const double cpu = server.cpuMs() - cpuBefore;
    checkOutcome(server.name + " REGISTER", out, exchanges, maxFailureShare);
    std::vector<double> credentialed;
    std::vector<double> whole;
    double first = 1e300;
    double last = 0;
    for (const auto& line : out.logLines) {
        const auto n = loggedNumbers(line, "REG");
        if (n.size() != 6)
            continue;
        credentialed.push_back(msBetween(n[2], n[3], n[4], n[5]));
        whole.push_back(msBetween(n[0], n[1], n[4], n[5]));
        first = std::min(first, n[0] + n[1] / 1e6);
        last = std::max(last, n[4] + n[5] / 1e6);
    }
    // SIPp's timing log may lose a line of a long run; the rate still counts every exchange.
    if (static_cast<double>(whole.size()) < static_cast<double>(out.successful) * (1.0 - maxFailureShare) ||
        whole.empty() || last <= first)
        fail(server.name + " REGISTER: " + std::to_string(whole.size()) + " timed of " +
             std::to_string(out.successful) + " successful");
    RegisterFigures f;
    f.rate = static_cast<double>(out.successful) / (last - first);
    f.cpuUsPer = cpu * 1000.0 / static_cast<double>(exchanges);
    f.p50 = percentile(credentialed, 0.5);
    f.p99 = percentile(credentialed, 0.99);
    f.wholeP50 = percentile(whole, 0.5);
    f.wholeP99 = percentile(whole, 0.99);
    return f;
}

void printRegister(const char* name, const RegisterFigures& f)
{
    std::printf("  %-8s %8.0f REGISTER/s  CPU %6.1f us per REGISTER  RTT p50 %.3f ms p99 %.3f ms "
                "(whole exchange p50 %.3f ms p99 %.3f ms)\n",
                name, f.rate, f.cpuUsPer, f.p50, f.p99, f.wholeP50, f.wholeP99);
    std::fflush(stdout);
}

long reginfoKeys(const rediscpp::Endpoint& redis)
{
    rediscpp::Connection connection(redis);
    const auto reply = connection.execute(rediscpp::Command("KEYS").arg("reginfo@*"));
    return reply.isArray() ? static_cast<long>(reply.size()) : -1;
}

} // namespace Vantrel::bench
