/*
 * Runs the voicemail server as a service or on the console. main reads the command line and then
 * system.ini, and gives the service frame a short argument list of its own together with a
 * description of the program. The server is built only when the frame calls the build function in
 * that description, so a bad option or ini file ends the program before any server exists.
 */
#include "common/service/ServiceOptions.hpp"
#include "common/service/ServiceProgram.hpp"
#include "platform/SystemInfo.hpp"
#include "voicemail/Server.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <fstream>
#include <iostream>

namespace {

namespace po = boost::program_options;
using namespace Vantrel;

/// The voicemail server as the service frame runs it.
class VoicemailApplication final : public ServiceApplication {
public:
    // `config` is not moved into the first argument: the second one reads it too, and the order in
    // which arguments are evaluated is not fixed.
    explicit VoicemailApplication(voicemail::ServerConfig config)
        : mServer(config, voicemail::makeUserAgentSipLibrary(config.sipLocalAddress))
    {
    }
    bool start() override { return mServer.run() == voicemail::ServerResult::Ok; }
    void stop() override { mServer.stop(); }

private:
    voicemail::Server mServer;
};

ServiceProgramInfo programInfo(const voicemail::ServerConfig& config)
{
    ServiceProgramInfo info;
    info.serviceName = "Vantrel Voicemail Server";
    info.displayName = "Vantrel Voicemail Server";
    info.description = "The voicemail server of Vantrel Unified Communications System";
    info.installedText = "Vantrel Voicemail Server is installed.\n";
    info.startNotice = "Vantrel Voicemail Server Is OnStart";
    info.stopNotice = "Vantrel Voicemail Server Is OnStop";
    info.sleepStep = std::chrono::milliseconds(200);
    // Captures a copy, because the function is called after programInfo has returned and must not
    // depend on the caller's object.
    info.build = [config]() -> std::unique_ptr<ServiceApplication> {
        return std::make_unique<VoicemailApplication>(config);
    };
    return info;
}

po::options_description optionList()
{
    // Help text is 80 columns wide, with at least 40 of them kept for the descriptions.
    po::options_description options("Allowed options", 80, 40);
    addServiceOptions(options, 1000);
    options.add_options()("min_threads", po::value<int>(), "Set the minimum threads.")(
        "max_threads", po::value<int>(), "Set the maximum threads.")(
        "max_sessions", po::value<int>(), "Set the maximum sessions.")(
        "config_file", po::value<std::string>(), "Set the config file directory.")(
        "enable_dump", po::value<bool>()->default_value(true), "Enable or disable core dump.")(
        "auto_upload", po::value<bool>()->default_value(false),
        "Enable or disable auto upload when exception occured");
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the other side has closed would otherwise end the process by this
    // signal; ignored, the write fails with EPIPE and the caller handles it.
    std::signal(SIGPIPE, SIG_IGN);
    const auto options = optionList();
    po::variables_map values;
    // Boost reports an unknown option or a value of the wrong type, such as text for max_threads,
    // by an exception; the catch below prints its message.
    try {
        po::store(po::parse_command_line(argc, argv, options), values);
        po::notify(values);
        if (values.count("help") != 0) {
            std::cout << options;
            return 1;
        }
        if (values.count("config_file") != 0) {
            std::ifstream file(values["config_file"].as<std::string>());
            if (!file) {
                std::cout << "cannot read " << values["config_file"].as<std::string>() << std::endl;
                return 0;
            }
            po::store(po::parse_config_file(file, options), values);
            return 0;
        }
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return 0;
    }
    // Every relative path of the server starts at the program's folder; the port and the
    // switches come from its system.ini, never from the options above.
    voicemail::ServerConfig config;
    std::string error;
    // Read by its full path, since the program may have been started from another folder.
    if (voicemail::loadServerConfig(platform::programDirectory() + "/system.ini", config, error) !=
        voicemail::ConfigResult::Ok) {
        std::cout << error << std::endl;
        return 0;
    }
    config.iniPath = "./system.ini";
    // Arrays and not literals, because the frame takes argv as writable char pointers.
    char service[] = "--service";
    char console[] = "--console";
    // The frame sees only the program name and one switch: "--service" if that option was given,
    // else "--console". The null ends the list as in any argv and is not in the count of 2.
    char* frameArgv[] = {argv[0], values.count("service") != 0 ? service : console, nullptr};
    return runServiceProgram(2, frameArgv, programInfo(config));
}
