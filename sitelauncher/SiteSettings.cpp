#include "sitelauncher/SiteSettings.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

namespace Vantrel::sitelauncher {

namespace pt = boost::property_tree;

SettingsResult readSiteSettings(const std::string& iniPath, SiteSettings& out, std::string& error)
{
    pt::ptree tree;
    try {
        pt::ini_parser::read_ini(iniPath, tree);
    } catch (const pt::ini_parser_error& e) {
        error = e.what();
        return SettingsResult::Unreadable;
    }
    SiteSettings read;
    try {
        read.workerCount = tree.get<int>("VANTSITERUNNER.FCGI_MAX_PROCESSERS");
        read.maxRequests = tree.get<int>("VANTSITERUNNER.FCGI_MAX_REQUESTS");
        read.nginxProgram = tree.get<std::string>("VANTSITERUNNER.NGINX", read.nginxProgram);
        read.phpCgiProgram = tree.get<std::string>("VANTSITERUNNER.PHP_CGI", read.phpCgiProgram);
        read.basePort = tree.get<int>("VANTSITERUNNER.FCGI_BASE_PORT", read.basePort);
    } catch (const pt::ptree_error& e) {
        error = e.what();
        return SettingsResult::BadKey;
    }
    if (read.workerCount < 0) {
        error = "VANTSITERUNNER.FCGI_MAX_PROCESSERS must not be negative.";
        return SettingsResult::OutOfRange;
    }
    if (read.workerCount > kMaxWorkerCount) {
        error = "VANTSITERUNNER.FCGI_MAX_PROCESSERS must be at most " + std::to_string(kMaxWorkerCount) + ", not " +
                std::to_string(read.workerCount) + ".";
        return SettingsResult::OutOfRange;
    }
    if (read.maxRequests < 0) {
        error = "VANTSITERUNNER.FCGI_MAX_REQUESTS must not be negative.";
        return SettingsResult::OutOfRange;
    }
    if (read.basePort < 1 || read.basePort > 65535 ||
        static_cast<long>(read.basePort) + read.workerCount - 1 > 65535) {
        error = "The php-cgi ports from VANTSITERUNNER.FCGI_BASE_PORT " + std::to_string(read.basePort) + " for " +
                std::to_string(read.workerCount) + " workers pass 65535.";
        return SettingsResult::OutOfRange;
    }
    // execve takes a relative name from the child's working folder (nginx's prefix, the
    // launcher's folder), not from PATH: only an absolute path means one program.
    if (!read.nginxProgram.starts_with('/') || !read.phpCgiProgram.starts_with('/')) {
        error = "VANTSITERUNNER.NGINX and VANTSITERUNNER.PHP_CGI must be absolute paths of programs.";
        return SettingsResult::OutOfRange;
    }
    out = std::move(read);
    return SettingsResult::Ok;
}

} // namespace Vantrel::sitelauncher
