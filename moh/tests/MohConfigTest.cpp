/*
 * Checks how the configuration file is loaded and saved, using a real file in a temporary folder.
 * Each case writes JSON text, loads it through the fixture and compares the result code and the
 * filled MohConfig, or saves a config and compares the bytes on disk. The music folder sits beside
 * the file because loading also looks at which listed music exists.
 */
#include "moh/MohConfig.hpp"
#include "rpc/testing/TestCertificate.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace Vantrel::moh;
namespace fs = std::filesystem;

// The scalar members without the enclosing braces and with a comma at the end, so a case adds "{",
// its own maps and "}".
const std::string kHead =
    R"("sipServer":"10.0.0.5","sipPort":5060,"sipTransport":"udp","stunServer":"","pbxConnectStr":"0.0.0.0:8895","stunPort":0,)";

class MohConfigFile : public testing::Test {
protected:
    int load(const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the load opens the file.
        std::ofstream(file(), std::ios::binary) << text;
        // Cleared first, so that values left from an earlier load cannot pass for values of this
        // one.
        mConfig = {};
        return loadMohConfig(file(), root(), mConfig);
    }
    [[nodiscard]] std::string file() const { return (mFolder.path() / "VantMOHServerConfig.json").string(); }
    [[nodiscard]] std::string root() const { return (mFolder.path() / "moh").string() + "/"; }
    void music(const std::string& tenant, const std::string& name) const
    {
        fs::create_directories(mFolder.path() / "moh" / tenant);
        std::ofstream(mFolder.path() / "moh" / tenant / name) << "RIFF";
    }
    [[nodiscard]] std::string read() const
    {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    Vantrel::rpc::testkit::TempFolder mFolder{"mohconfig"};
    MohConfig mConfig;
};

TEST_F(MohConfigFile, rejectsEveryMalformedFileWithItsCode)
{
    struct Case {
        const char* what;
        std::string text;
        int result;
    };
    // The first case is the accepted one; the others each break one thing, so a wrong result
    // points at a single check.
    const Case cases[] = {
        {"all members, empty maps", "{" + kHead + R"("domains":{},"passwords":{},"mohs":{}})", kConfigOk},
        {"not JSON", "{\"sipServer\":", kConfigRejected},
        {"an array at the root", "[]", kConfigRejected},
        {"port as a string",
         R"({"sipServer":"a","sipPort":"5060","sipTransport":"","stunServer":"","pbxConnectStr":"","stunPort":0,"domains":{},"passwords":{},"mohs":{}})",
         kConfigRejected},
        {"port not an integer",
         R"({"sipServer":"a","sipPort":50.5,"sipTransport":"","stunServer":"","pbxConnectStr":"","stunPort":0,"domains":{},"passwords":{},"mohs":{}})",
         kConfigRejected},
        {"no mohs", "{" + kHead + R"("domains":{},"passwords":{}})", kConfigRejected},
        {"domain not a string", "{" + kHead + R"("domains":{"t1":5},"passwords":{},"mohs":{}})", kConfigRejected},
        {"mohs entry not an object", "{" + kHead + R"("domains":{},"passwords":{},"mohs":{"t1":[]}})",
         kConfigRejected},
        {"mohs entry without wavfiles", "{" + kHead + R"("domains":{},"passwords":{},"mohs":{"t1":{}}})",
         kConfigRejected},
        {"wavfiles element not an object",
         "{" + kHead + R"("domains":{},"passwords":{},"mohs":{"t1":{"wavfiles":["a"]}}})", kConfigRejected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.text), c.result) << c.what;
        if (c.result != kConfigOk) {
            EXPECT_EQ(mConfig, MohConfig{}) << c.what << ": nothing is taken from a rejected file";
        }
    }
    // An absent file and an empty file name have codes of their own, apart from the one for
    // rejected content.
    mConfig = {};
    EXPECT_EQ(loadMohConfig((mFolder.path() / "absent.json").string(), root(), mConfig), kConfigCannotOpen);
    EXPECT_EQ(loadMohConfig("", root(), mConfig), kConfigNoFileName);
}

TEST_F(MohConfigFile, dropsMissingMusicAndWritesTheFixedLayout)
{
    // The music must be there before the load, which drops entries whose file is missing.
    music("t1", "x.wav");
    // The scalar members come last in this text, so the comma ending kHead is cut off. The maps
    // stand before them in another order than the saved one, which shows that reading does not
    // depend on the order.
    ASSERT_EQ(load(R"({"mohs":{"t1":{"wavfiles":[{"a":"x.wav"},{"b":"gone.wav"}],"isMohPerDay":"true","isControlBehaviour":true}},)"
                   R"("passwords":{"t1":"s\"ecret"},"domains":{"t1":"one.example","t2":"two.example"},)" +
                   kHead.substr(0, kHead.size() - 1) + "}"),
              kConfigOk);
    const TenantMusic& t1 = mConfig.mohs.at("t1");
    EXPECT_FALSE(t1.isMohPerDay) << "the text \"true\" is not the boolean";
    EXPECT_TRUE(t1.isControlBehaviour);
    EXPECT_EQ(t1.wavfiles, (std::map<std::string, std::string>{{"a", "x.wav"}})) << "gone.wav is not on disk";
    EXPECT_EQ(t1.wavfilespath, (std::map<std::string, std::string>{{"a", ""}})) << "no wavfilespath: empty paths";

    // The saved text has its own member order whatever the input had, and it carries the values as
    // loaded: the text "true" comes out as false, and gone.wav is no longer listed.
    ASSERT_EQ(saveMohConfig(file(), mConfig), kConfigOk);
    EXPECT_EQ(read(),
              R"({"sipServer":"10.0.0.5","sipPort":5060,"sipTransport":"udp","stunServer":"","stunPort":0,)"
              R"("pbxConnectStr":"0.0.0.0:8895","domains":{"t1":"one.example","t2":"two.example"},)"
              R"("passwords":{"t1":"s\"ecret"},"mohs":{"t1":{"isMohPerDay":false,"isControlBehaviour":true,)"
              R"("wavfiles":[{"a":"x.wav"}],"wavfilespath":[{"a":""}]}}})");
    struct stat info{};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the passwords are in clear: only the service account reads them";

    // Loading the saved file gives an equal config, so a save and a load lose nothing, the escaped
    // quote in the password included.
    MohConfig again;
    ASSERT_EQ(loadMohConfig(file(), root(), again), kConfigOk);
    EXPECT_EQ(again, mConfig);
}

TEST_F(MohConfigFile, aFailedSaveKeepsThePreviousFile)
{
    MohConfig config;
    config.sipServer = "pbx";
    ASSERT_EQ(saveMohConfig(file(), config), kConfigOk);
    const std::string before = read();
    // The save writes its text to this name first. A folder there, with a file in it, can be
    // neither opened for writing nor removed like a plain file, so the save fails before it
    // touches the real one.
    fs::create_directory(file() + ".part/");
    std::ofstream(file() + ".part/x") << "blocks the temporary file";
    config.sipServer = "other";
    EXPECT_EQ(saveMohConfig(file(), config), kConfigCannotOpen);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(saveMohConfig("", config), kConfigNoFileName);
}

} // namespace
