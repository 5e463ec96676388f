/*
 * Feeds loadServerConfig small system.ini texts and checks the record, the result code and the
 * error text that come back. iniText builds a complete file, from which a test leaves out a line,
 * adds lines or replaces a value. The fixture's load writes that text into a temporary folder and
 * reads it back into mConfig and mError, which the checks then look at. The parameterised tests
 * cover faulty keys and the spelling of the two switches.
 */
#include "rpc/testing/TestCertificate.hpp"
#include "voicemail/ServerConfig.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

namespace {

using namespace Vantrel::voicemail;

/// A complete system.ini of the server, with one line to leave out or change.
std::string iniText(const std::string& without = "", const std::string& extra = "")
{
    const char* lines[] = {"[PBX]",       "DbHost=127.0.0.1",   "DbPort=5432",         "DbPass=secret",
                           "[VOICEMAIL]", "RpcPort=8891",       "[DEVELOPMENT]",       "ENABLE_DUMP=true",
                           "AUTO_UPLOAD=false"};
    std::string text;
    for (const char* line : lines) {
        // Drops a line by its beginning, so "DbPort=" removes "DbPort=5432" whatever its value.
        if (without.empty() || std::string(line).rfind(without, 0) != 0) {
            text += std::string(line) + "\n";
        }
        // The extra lines go directly below the section header, which makes them keys of [PBX].
        if (!extra.empty() && std::string(line) == "[PBX]") {
            text += extra + "\n";
        }
    }
    return text;
}

class Config : public testing::Test {
protected:
    ConfigResult load(const std::string& text)
    {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the next line loads it.
        std::ofstream(mFolder.path() / "system.ini") << text;
        return loadServerConfig((mFolder.path() / "system.ini").string(), mConfig, mError);
    }
    Vantrel::rpc::testkit::TempFolder mFolder{"vmconfig"};
    ServerConfig mConfig;
    std::string mError;
};

TEST_F(Config, completeFileFillsTheRecord)
{
    // One string carries three further lines; their keys are not part of the plain text, so the
    // other tests load without them.
    ASSERT_EQ(load(iniText("", "RedisPort=6390\nRedisPassword=pw\npbxipv4=10.0.0.7")), ConfigResult::Ok) << mError;
    EXPECT_EQ(mConfig.rpcPort, 8891);
    EXPECT_EQ(mConfig.dbHost, "127.0.0.1");
    EXPECT_EQ(mConfig.dbPort, 5432);
    EXPECT_EQ(mConfig.dbPassword, "secret");
    // The file names neither a database nor a user, and no Redis host or connection counts either:
    // these checks pin the values the record has without them.
    EXPECT_EQ(mConfig.dbName, "vorn");
    EXPECT_EQ(mConfig.dbUser, "vornroot");
    EXPECT_EQ(mConfig.dbSettings().maxConnections, 3);
    EXPECT_EQ(mConfig.dbSettings().initialConnections, 1);
    EXPECT_EQ(mConfig.redisEndpoint().port, 6390);
    EXPECT_EQ(mConfig.redisEndpoint().host, "127.0.0.1");
    EXPECT_EQ(mConfig.redisPassword, "pw");
    EXPECT_EQ(mConfig.pbxIpv4, "10.0.0.7");
    EXPECT_TRUE(mConfig.enableDump);
    EXPECT_FALSE(mConfig.autoUpload);
}

struct KeyCase {
    const char* name;
    const char* line;    // the line left out or given another value
    // With a value the line stays and only the part after "=" changes.
    const char* value;   // nullptr: left out
    ConfigResult result;
    const char* named;   // what the error text names
};

std::ostream& operator<<(std::ostream& out, const KeyCase& c)
{
    return out << c.name;
}

class ConfigKeys : public Config, public testing::WithParamInterface<KeyCase> {};

TEST_P(ConfigKeys, faultNamesTheKey)
{
    const auto& c = GetParam();
    // A null value leaves the line out here; otherwise the text starts complete and is edited
    // below.
    std::string changed = iniText(c.value == nullptr ? c.line : "");
    if (c.value != nullptr) {
        // Replace the value of the line in place.
        const auto at = changed.find(c.line);
        ASSERT_NE(at, std::string::npos);
        const auto end = changed.find('\n', at);
        // The range stops before the newline, so the following line stays whole: "RpcPort=8891"
        // becomes "RpcPort=many".
        changed.replace(at, end - at, std::string(c.line) + c.value);
    }
    EXPECT_EQ(load(changed), c.result);
    // The error has to name the key with its section, such as "PBX.DbPort", though the line itself
    // holds only "DbPort".
    EXPECT_NE(mError.find(c.named), std::string::npos) << mError;
}

// Both kinds of fault are covered: an absent key gives MissingKey, while a word or a number past
// 65535, such as 70000, gives BadValue.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConfigKeys,
    testing::Values(KeyCase{"noDbHost", "DbHost=", nullptr, ConfigResult::MissingKey, "PBX.DbHost"},
                    KeyCase{"noDbPort", "DbPort=", nullptr, ConfigResult::MissingKey, "PBX.DbPort"},
                    KeyCase{"noDbPass", "DbPass=", nullptr, ConfigResult::MissingKey, "PBX.DbPass"},
                    KeyCase{"noRpcPort", "RpcPort=", nullptr, ConfigResult::MissingKey, "VOICEMAIL.RpcPort"},
                    KeyCase{"noEnableDump", "ENABLE_DUMP=", nullptr, ConfigResult::MissingKey,
                            "DEVELOPMENT.ENABLE_DUMP"},
                    KeyCase{"noAutoUpload", "AUTO_UPLOAD=", nullptr, ConfigResult::MissingKey,
                            "DEVELOPMENT.AUTO_UPLOAD"},
                    KeyCase{"wordForPort", "RpcPort=", "many", ConfigResult::BadValue, "VOICEMAIL.RpcPort"},
                    KeyCase{"portTooLarge", "DbPort=", "70000", ConfigResult::BadValue, "PBX.DbPort"}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(Config, missingFileIsUnreadable)
{
    EXPECT_EQ(loadServerConfig((mFolder.path() / "none.ini").string(), mConfig, mError), ConfigResult::Unreadable);
    EXPECT_FALSE(mError.empty());
}

struct SwitchCase {
    const char* value;
    bool on;
};

// These cases have no name, so a failure shows the value itself, in quotes that mark where it
// begins and ends.
std::ostream& operator<<(std::ostream& out, const SwitchCase& c)
{
    return out << "'" << c.value << "'";
}

class DumpSwitch : public Config, public testing::WithParamInterface<SwitchCase> {};

TEST_P(DumpSwitch, onlyTrueInAnyCaseTurnsItOn)
{
    std::string text = iniText();
    // 16 and 17 are the lengths of the two texts searched for, so each whole line is swapped. They
    // have to change along with the lines in iniText.
    text.replace(text.find("ENABLE_DUMP=true"), 16, std::string("ENABLE_DUMP=") + GetParam().value);
    text.replace(text.find("AUTO_UPLOAD=false"), 17, std::string("AUTO_UPLOAD=") + GetParam().value);
    // Unlike a word given for a port, a value such as "yes" or "1" is no fault: the load succeeds
    // and the switch is off.
    ASSERT_EQ(load(text), ConfigResult::Ok) << mError;
    EXPECT_EQ(mConfig.enableDump, GetParam().on);
    EXPECT_EQ(mConfig.autoUpload, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Values, DumpSwitch,
                         testing::Values(SwitchCase{"true", true}, SwitchCase{"TRUE", true},
                                         SwitchCase{"True", true}, SwitchCase{"1", false},
                                         SwitchCase{"yes", false}, SwitchCase{"false", false}));

} // namespace
