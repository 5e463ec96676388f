#pragma once

#include <string>

namespace Vantrel::sitelauncher {

/// The most php-cgi workers the launcher runs: each is a process, a thread and a socket of
/// the launcher, and a count past this is taken for a typing error, not a wish.
/// install-web.sh refuses the same counts.
inline constexpr int kMaxWorkerCount = 256;

/// Results of reading the launcher's settings.
enum class [[nodiscard]] SettingsResult : int {
    Ok = 0,
    Unreadable = -1,  // no file, or not INI
    BadKey = -2,      // a required key is missing or not an integer
    OutOfRange = -3,  // a negative count or limit, more than kMaxWorkerCount workers, worker
                      // ports past 65535, or a program that is not an absolute path
};

/// What the launcher takes from "./system.ini", section VANTSITERUNNER.
struct SiteSettings {
    int workerCount = 0;                          // FCGI_MAX_PROCESSERS, required
    int maxRequests = 0;                          // FCGI_MAX_REQUESTS, required
    std::string nginxProgram = "/usr/sbin/nginx"; // NGINX, an absolute path
    std::string phpCgiProgram = "/usr/bin/php-cgi";  // PHP_CGI, an absolute path
    int basePort = 9000;                          // FCGI_BASE_PORT: worker i listens on base + i
};

/// Reads and checks the settings; on failure error holds the text to show and out is
/// left unchanged.
SettingsResult readSiteSettings(const std::string& iniPath, SiteSettings& out, std::string& error);

} // namespace Vantrel::sitelauncher
