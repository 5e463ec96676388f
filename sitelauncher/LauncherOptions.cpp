#include "sitelauncher/LauncherOptions.hpp"

#include <boost/program_options.hpp>

#include <fstream>
#include <sstream>

namespace Vantrel::sitelauncher {

namespace po = boost::program_options;

namespace {

po::options_description describeOptions()
{
    po::options_description options("Allowed options", 80, 40);
    options.add_options()
        ("help", "This is the help message for how to use vantrel web server.")
        ("service", "Run as window service.")
        ("console", "Run as console.")
        ("install", "Install vantrel web server.")
        ("uninstall", "Uninstall vantrel web server.")
        ("g_fcgi_max_requests", po::value<int>()->default_value(5000),
         "Set the env variable PHP_FCGI_MAX_REQUESTS.")
        ("config_file", po::value<std::string>(), "Set the config file directory.");
    return options;
}

} // namespace

OptionsResult parseLauncherOptions(int argc, const char* const* argv, LaunchCommand& out, std::string& error)
{
    out = LaunchCommand{};
    po::variables_map values;
    try {
        po::store(po::parse_command_line(argc, argv, describeOptions()), values);
        po::notify(values);
    } catch (const po::error& e) {
        error = e.what();
        return OptionsResult::Invalid;
    }
    out.fcgiMaxRequests = values["g_fcgi_max_requests"].as<int>();
    if (values.count("help") != 0) {
        out.mode = LaunchMode::Help;
    } else if (values.count("config_file") != 0) {
        out.mode = LaunchMode::ConfigFile;
        out.configFile = values["config_file"].as<std::string>();
    } else if (values.count("service") != 0) {
        out.mode = LaunchMode::Service;
    } else if (values.count("console") != 0) {
        out.mode = LaunchMode::Console;
    } else if (values.count("install") != 0) {
        out.mode = LaunchMode::Install;
    } else if (values.count("uninstall") != 0) {
        out.mode = LaunchMode::Uninstall;
    }
    return OptionsResult::Ok;
}

OptionsResult readOptionsFile(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "can not read options configuration file '" + path + "'";
        return OptionsResult::Invalid;
    }
    po::variables_map values;
    try {
        po::store(po::parse_config_file(in, describeOptions()), values);
        po::notify(values);
    } catch (const po::error& e) {
        error = e.what();
        return OptionsResult::Invalid;
    }
    return OptionsResult::Ok;
}

std::string launcherHelpText()
{
    std::ostringstream text;
    text << describeOptions();
    return text.str();
}

} // namespace Vantrel::sitelauncher
