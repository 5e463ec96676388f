#pragma once

#include <string>

namespace Vantrel::sitelauncher {

/// What the command line asks for, by precedence: help, config_file, then the first of
/// service, console, install, uninstall.
enum class LaunchMode { None, Help, ConfigFile, Service, Console, Install, Uninstall };

struct LaunchCommand {
    LaunchMode mode = LaunchMode::None;
    std::string configFile;
    /// Accepted and listed only: the children's request limit comes from "./system.ini".
    int fcgiMaxRequests = 5000;
};

enum class [[nodiscard]] OptionsResult : int { Ok = 0, Invalid = -1 };

/// Parses the command line; on Invalid, error holds the parser's text.
OptionsResult parseLauncherOptions(int argc, const char* const* argv, LaunchCommand& out, std::string& error);

/// Reads a file of the same options (name=value lines); nothing in it is acted on.
OptionsResult readOptionsFile(const std::string& path, std::string& error);

/// The option list under "Allowed options" as --help prints it.
[[nodiscard]] std::string launcherHelpText();

} // namespace Vantrel::sitelauncher
