#include "common/util/testing/TempDir.hpp"
#include "sitelauncher/SiteRunner.hpp"
#include "sitelauncher/SiteSettings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>

namespace Vantrel::sitelauncher {
namespace {

struct SettingsCase {
    std::string name;
    std::string ini;
    SettingsResult expected;
    std::string errorPart;
};

std::ostream& operator<<(std::ostream& out, const SettingsCase& c)
{
    return out << c.name;
}

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFile, IsReadOrRefusedWithAText)
{
    const SettingsCase& c = GetParam();
    Vantrel::test::TempDir folder("sitelauncher");
    std::ofstream(folder.file("system.ini")) << c.ini;
    SiteSettings settings;
    settings.workerCount = 77;
    std::string error;
    EXPECT_EQ(readSiteSettings(folder.file("system.ini"), settings, error), c.expected);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    if (c.expected != SettingsResult::Ok) {
        EXPECT_EQ(settings.workerCount, 77);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsFile,
    ::testing::Values(
        SettingsCase{"Minimal", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=4\nFCGI_MAX_REQUESTS=1000\n", SettingsResult::Ok, ""},
        SettingsCase{"MissingCount", "[VANTSITERUNNER]\nFCGI_MAX_REQUESTS=1000\n", SettingsResult::BadKey,
                     "VANTSITERUNNER.FCGI_MAX_PROCESSERS"},
        SettingsCase{"MissingLimit", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=4\n", SettingsResult::BadKey,
                     "VANTSITERUNNER.FCGI_MAX_REQUESTS"},
        SettingsCase{"NotANumber", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=four\nFCGI_MAX_REQUESTS=1\n",
                     SettingsResult::BadKey, "conversion"},
        SettingsCase{"NegativeCount", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=-1\nFCGI_MAX_REQUESTS=1\n",
                     SettingsResult::OutOfRange, "must not be negative"},
        SettingsCase{"NegativeLimit", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=-5\n",
                     SettingsResult::OutOfRange, "must not be negative"},
        SettingsCase{"PortsPast65535",
                     "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=3\nFCGI_MAX_REQUESTS=1\nFCGI_BASE_PORT=65534\n",
                     SettingsResult::OutOfRange, "pass 65535"},
        SettingsCase{"MostWorkers", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=256\nFCGI_MAX_REQUESTS=1\n",
                     SettingsResult::Ok, ""},
        // A typing error, within the ports from 9000, that would start 20000 threads and workers.
        SettingsCase{"TooManyWorkers", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=20000\nFCGI_MAX_REQUESTS=1\n",
                     SettingsResult::OutOfRange, "FCGI_MAX_PROCESSERS must be at most 256, not 20000."},
        SettingsCase{"OneWorkerTooMany", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=257\nFCGI_MAX_REQUESTS=1\n",
                     SettingsResult::OutOfRange, "at most 256"},
        SettingsCase{"LastPortIs65535",
                     "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=2\nFCGI_MAX_REQUESTS=1\nFCGI_BASE_PORT=65534\n",
                     SettingsResult::Ok, ""},
        SettingsCase{"NotIni", "[VANTSITERUNNER\n", SettingsResult::Unreadable, "system.ini"},
        // A relative program would be looked up in the child's working folder (nginx's
        // prefix, the launcher's folder), not on PATH.
        SettingsCase{"RelativeNginx", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=1\nNGINX=nginx\n",
                     SettingsResult::OutOfRange, "absolute"},
        SettingsCase{"RelativePhpCgi",
                     "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=1\nPHP_CGI=bin/php-cgi\n",
                     SettingsResult::OutOfRange, "absolute"},
        SettingsCase{"EmptyNginx", "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=1\nNGINX=\n",
                     SettingsResult::OutOfRange, "absolute"},
        SettingsCase{"AbsolutePrograms",
                     "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=1\nFCGI_MAX_REQUESTS=1\nNGINX=/opt/nginx/sbin/nginx\n"
                     "PHP_CGI=/opt/php/bin/php-cgi\n",
                     SettingsResult::Ok, ""}),
    [](const auto& info) { return info.param.name; });

TEST(SiteSettings, MissingFileIsRefused)
{
    SiteSettings settings;
    std::string error;
    EXPECT_EQ(readSiteSettings("/nonexistent/system.ini", settings, error), SettingsResult::Unreadable);
    EXPECT_FALSE(error.empty());
}

TEST(SiteSettings, OptionalKeysHaveTheirDefaultsAndChildrenFollowThem)
{
    Vantrel::test::TempDir folder("sitelauncher");
    std::ofstream(folder.file("system.ini")) << "[VANTSITERUNNER]\nFCGI_MAX_PROCESSERS=3\nFCGI_MAX_REQUESTS=250\n";
    SiteSettings settings;
    std::string error;
    ASSERT_EQ(readSiteSettings(folder.file("system.ini"), settings, error), SettingsResult::Ok) << error;
    EXPECT_EQ(settings.nginxProgram, "/usr/sbin/nginx");
    EXPECT_EQ(settings.phpCgiProgram, "/usr/bin/php-cgi");
    EXPECT_EQ(settings.basePort, 9000);

    const auto children = siteChildren(settings, SitePaths{"/opt/v/bin/"});
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].spec.program, "/usr/sbin/nginx");
    EXPECT_EQ(children[0].spec.args,
              (std::vector<std::string>{"-p", "/opt/v/bin/web/nginx/", "-c", "conf/nginx.conf", "-g", "daemon off;"}));
    EXPECT_TRUE(children[0].spec.extraEnvironment.empty());
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(children[i].port, 9000 + i - 1);
        EXPECT_EQ(children[i].spec.extraEnvironment,
                  (std::vector<std::string>{"PHPRC=/opt/v/bin/web/php", "PHP_FCGI_MAX_REQUESTS=250"}));
    }
}

} // namespace
} // namespace Vantrel::sitelauncher
