#include "bench/pbx/KamailioServer.hpp"

#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "VtTestPaths.hpp"

#include <fstream>
#include <sstream>

namespace Vantrel::bench {
namespace {

using namespace std::chrono_literals;


void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

KamailioServer::KamailioServer(const std::filesystem::path& folder, const std::string& cpus, int children,
                               const std::vector<std::pair<std::string, std::string>>& users)
{
    // The users' table in db_text's format: a header of typed columns, then one row each.
    const auto usersDb = folder / "kamailio-users";
    std::filesystem::create_directories(usersDb);
    {
        std::ofstream table(usersDb / "users");
        table << "id(int,auto) key_name(string) key_type(int) value_type(int) key_value(string) expires(int)\n";
        int id = 0;
        for (const auto& [user, password] : users)
            table << ++id << ":" << user << ":0:0:" << password << ":0\n";
        std::ofstream(usersDb / "version") << "table_name(string) table_version(int)\nusers:2\n";
    }
    const std::string text = test::readFile(std::string(VT_SOURCE_DIR) + "/bench/pbx/data/kamailio.cfg.in");
    for (int attempt = 0; attempt < 5 && mMainPid <= 0; ++attempt) {
        mPort = Vantrel::test::freeUdpPorts(1).at(0);
        std::string cfg = text;
        replaceAll(cfg, "@PORT@", std::to_string(mPort));
        replaceAll(cfg, "@CHILDREN@", std::to_string(children));
        replaceAll(cfg, "@REALM@", "$td");
        replaceAll(cfg, "@USERS_DB@", usersDb.string());
        const auto run = folder / ("kamailio" + std::to_string(attempt));
        std::filesystem::create_directories(run);
        std::ofstream(run / "kamailio.cfg") << cfg;
        const auto pidFile = run / "kamailio.pid";
        if (mProcess)
            mProcess->stop();
        // Shared memory for the bindings and the transactions of the load, with room. Debian's
        // build takes the debugging allocator (q_malloc) by default, which under load spends
        // most of Kamailio's time searching its free lists: TLSF, as a tuned deployment runs.
        mProcess = std::make_unique<e2e::PeerProcess>(
            std::vector<std::string>{"taskset", "-c", cpus, "/usr/sbin/kamailio", "-f", (run / "kamailio.cfg").string(),
                                     "-DD", "-E", "-Y", run.string(), "-w", run.string(), "-P", pidFile.string(), "-m",
                                     "512", "-M", "32", "-x", "tlsf"},
            (run / "kamailio.log").string());
        const bool up = mProcess->started() &&
                        Vantrel::test::waitFor([&] { return log().find("BENCH-KAMAILIO-READY") != std::string::npos ||
                                                            !mProcess->running(); },
                                               60s) &&
                        mProcess->running() && log().find("BENCH-KAMAILIO-READY") != std::string::npos;
        if (up) {
            (void)Vantrel::test::waitFor([&] { return std::filesystem::exists(pidFile); }, 10s);
            mMainPid = static_cast<pid_t>(std::atoi(test::readFile(pidFile).c_str()));
        }
    }
}

KamailioServer::~KamailioServer()
{
    if (mProcess)
        mProcess->stop();
}

std::string KamailioServer::log() const
{
    return mProcess ? mProcess->output() : std::string();
}

} // namespace Vantrel::bench
