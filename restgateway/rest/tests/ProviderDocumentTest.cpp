#include "restgateway/rest/ProviderDocument.hpp"

#include "common/crypto/testing/TestPasswordKey.hpp"
#include "restgateway/netlib/Request.hpp"
#include "restgateway/netlib/Session.hpp"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <ostream>
#include <regex>
#include <string>

namespace Vantrel {
namespace {

/// A session with no connection: refusals are made but go nowhere.
std::shared_ptr<netlib::Session> detachedSession()
{
    auto session = std::make_shared<netlib::Session>(nullptr);
    session->setRequest(std::make_shared<netlib::Request>());
    return session;
}

class ProviderDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::installTestPasswordKey();
    }
    void TearDown() override { clearPasswordKey(); }

    static bool readCreate(const std::string& json, bool administrator, ProviderRecord& rec)
    {
        rapidjson::Document doc;
        doc.Parse(json.c_str());
        return ProviderDocument::readCreate(detachedSession(), doc, administrator, rec) &&
               ProviderDocument::applyRules(detachedSession(), rec);
    }
    /// A valid trunk with the members of `extra` (a JSON object's inside) put over it.
    static std::string members(const std::string& extra)
    {
        rapidjson::Document doc;
        doc.Parse(R"({"name":"t1","hostname":"h.example.org","port":5060,"auth_id":"a","password":"p",)"
                  R"("max_concurrent_calls":3,"reregister_interval":60,"country":"DE","provider_brand":"B"})");
        rapidjson::Document over;
        over.Parse(("{" + extra + "}").c_str());
        for (auto& m : over.GetObject()) {
            doc.RemoveMember(m.name.GetString());
            doc.AddMember(rapidjson::Value(m.name, doc.GetAllocator()), rapidjson::Value(m.value, doc.GetAllocator()),
                          doc.GetAllocator());
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        doc.Accept(w);
        return buffer.GetString();
    }
};

struct CreateCase {
    const char* name;
    std::string extra;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const CreateCase& c)
{
    return os << c.name;
}

class ProviderCreateTable : public ProviderDocumentTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ProviderCreateTable, acceptsOnlyStorableTrunks)
{
    ProviderRecord rec;
    EXPECT_EQ(readCreate(members(GetParam().extra), false, rec), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProviderCreateTable,
    ::testing::Values(CreateCase{"plain", "", true}, CreateCase{"port 0", R"("port":0)", false},
                      CreateCase{"port 65535", R"("port":65535)", true}, CreateCase{"port 65536", R"("port":65536)", false},
                      CreateCase{"port text", R"("port":"5060")", false}, CreateCase{"port negative", R"("port":-1)", false},
                      CreateCase{"port fraction", R"("port":1.5)", false},
                      CreateCase{"calls beyond signed", R"("max_concurrent_calls":2147483648)", false},
                      CreateCase{"empty auth id", R"("auth_id":"")", false},
                      CreateCase{"empty password", R"("password":"")", false},
                      CreateCase{"no registration, no secrets", R"("require_register":false,"auth_id":"","password":"")", true},
                      CreateCase{"registration not a flag", R"("require_register":1)", false},
                      CreateCase{"empty host", R"("hostname":"")", false}, CreateCase{"empty brand", R"("provider_brand":"")", false},
                      CreateCase{"name with a blank", R"("name":"a b")", false},
                      CreateCase{"name of 65", R"("name":")" + std::string(65, 'n') + "\"", false},
                      CreateCase{"password too long to store", R"("password":")" + std::string(96, 'p') + "\"", false}));

TEST_F(ProviderDocumentTest, intervalAuthIdAndGlobalFollowTheRules)
{
    ProviderRecord rec;
    ASSERT_TRUE(readCreate(members(R"("reregister_interval":0,"global":true)"), false, rec));
    EXPECT_EQ(rec.registerExpiry, 360);
    EXPECT_FALSE(rec.global) << "a tenant's global is ignored";
    rec = {};
    ASSERT_TRUE(readCreate(members(R"("reregister_interval":3600,"global":true)"), true, rec));
    EXPECT_EQ(rec.registerExpiry, 3600);
    EXPECT_TRUE(rec.global);
    rec = {};
    ASSERT_TRUE(readCreate(members(R"("reregister_interval":3601,"require_register":false,"auth_id":"mine")"), false, rec));
    EXPECT_EQ(rec.registerExpiry, 360);
    EXPECT_TRUE(std::regex_match(rec.authId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{2}"))) << rec.authId;
    std::string plain;
    ASSERT_EQ(decryptPassword(rec.password, plain), PasswordCipherResult::Ok);
    EXPECT_EQ(plain, "p");
}

struct ParameterCase {
    const char* name;
    std::string json;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const ParameterCase& c)
{
    return os << c.name;
}

class ProviderParameterTable : public ProviderDocumentTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ProviderParameterTable, hostFieldsTakeOnlyHosts)
{
    rapidjson::Document doc;
    doc.Parse(GetParam().json.c_str());
    ProviderRecord rec;
    ProviderDocument::BoundParameters parameters;
    EXPECT_EQ(ProviderDocument::readBoundParameters(detachedSession(), doc, rec, parameters), GetParam().accepted);
}

std::string outItem(const std::string& field, const std::string& variable, const std::string& value)
{
    return R"({"out_parameters":[{"SIP_Field":")" + field + R"(","Variable":")" + variable + R"(","Custom_Value":")" +
           value + R"("}]})";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProviderParameterTable,
    ::testing::Values(
        ParameterCase{"host empty", outItem("sip_msg_request_line_host", "custom_field", ""), false},
        ParameterCase{"host upper case", outItem("sip_msg_request_line_host", "custom_field", "EXAMPLE.COM"), false},
        ParameterCase{"host 0.0.0.0", outItem("sip_msg_to_host", "custom_field", "0.0.0.0"), false},
        ParameterCase{"host localhost", outItem("sip_msg_from_host", "custom_field", "localhost"), false},
        ParameterCase{"host address", outItem("sip_msg_contact_host", "custom_field", "192.0.2.1"), true},
        ParameterCase{"host IPv6", outItem("sip_msg_p_asserted_id_host", "custom_field", "2001:db8::1"), true},
        ParameterCase{"host domain", outItem("sip_msg_p_called_party_id_host", "custom_field", "sip.example.org"), true},
        ParameterCase{"host from a call value", outItem("sip_msg_to_host", "caller_num", ""), true},
        ParameterCase{"user field takes anything", outItem("sip_msg_request_line_user", "custom_field", ""), true},
        ParameterCase{"unknown field", outItem("sip_msg_nothing_host", "custom_field", ""), true},
        ParameterCase{"item not an object", R"({"in_parameters":[1]})", false},
        ParameterCase{"variable a number", R"({"in_parameters":[{"SIP_Field":"x","Variable":5}]})", false},
        ParameterCase{"custom value missing", R"({"out_parameters":[{"SIP_Field":"x","Variable":"y"}]})", false},
        ParameterCase{"not an array is ignored", R"({"in_parameters":{"SIP_Field":"x"}})", true}));

TEST_F(ProviderDocumentTest, showWritesDefaultsInShowOrderAndHidesSecrets)
{
    ProviderRecord rec;
    ASSERT_TRUE(readCreate(members(""), false, rec));
    rec.id = "ID";
    rec.inboundParams[0] = "sip_msg_from_user";
    const auto shown = ProviderDocument::writeShow(rec, false);
    EXPECT_NE(shown.find(R"("auth_id":"a","port":5060)"), std::string::npos) << shown;
    EXPECT_NE(shown.find(R"("password":"p")"), std::string::npos);
    EXPECT_NE(shown.find(R"("in_parameters":[{"Variable":"called_num","SIP_Field":"sip_msg_default_value"},{"Variable":"caller_num","SIP_Field":"sip_msg_from_user"})"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(R"("out_parameters":[{"SIP_Field":"sip_msg_request_line_user","Variable":"sip_msg_default_value","Custom_Value":""})"),
              std::string::npos);
    const auto hidden = ProviderDocument::writeShow(rec, true);
    EXPECT_NE(hidden.find(R"("auth_id":"","port")"), std::string::npos);
    EXPECT_NE(hidden.find(R"("password":"")"), std::string::npos);
}

} // namespace
} // namespace Vantrel
