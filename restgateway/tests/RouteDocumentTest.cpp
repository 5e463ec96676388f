// The route document against the gateway itself: it lists exactly the routes
// the REST classes register, and every error object it shows is one the
// gateway sends, byte for byte.

#include "VtTestPaths.hpp"
#include "restgateway/RestClassSet.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace Vantrel {
namespace {

rapidjson::Document loadDocument()
{
    std::ifstream file(std::string(VT_BINARY_DIR) + "/restgateway/api/openapi.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    return doc;
}

std::string compact(const rapidjson::Value& value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return buffer.GetString();
}

class RouteDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDoc = loadDocument();
        ASSERT_FALSE(mDoc.HasParseError()) << "openapi.json is missing or broken";
        ASSERT_TRUE(mDoc.IsObject());
    }
    rapidjson::Document mDoc;
};

TEST_F(RouteDocument, listsExactlyTheRegisteredRoutes)
{
    RestServer server;
    RestClassSet classes;
    buildRestClasses(classes);
    classes.registerAll(server);
    const auto registered = server.routes();
    ASSERT_FALSE(registered.empty());
    const std::set<std::pair<std::string, std::string>> inCode(registered.begin(), registered.end());

    static const std::set<std::string> kMethods = {"get", "post", "put", "delete", "patch", "head", "options"};
    std::set<std::pair<std::string, std::string>> inDocument;
    for (const auto& path : mDoc["paths"].GetObject()) {
        for (const auto& operation : path.value.GetObject()) {
            std::string method = operation.name.GetString();
            if (!kMethods.contains(method))
                continue;
            std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
            inDocument.emplace(method, path.name.GetString());
        }
    }
    for (const auto& route : inCode)
        EXPECT_TRUE(inDocument.contains(route)) << "not in the document: " << route.first << " " << route.second;
    for (const auto& route : inDocument)
        EXPECT_TRUE(inCode.contains(route)) << "not registered: " << route.first << " " << route.second;
}

TEST_F(RouteDocument, everyErrorObjectIsOneTheGatewaySends)
{
    const auto& examples = mDoc["components"]["examples"];
    ASSERT_TRUE(examples.IsObject());
    int seen = 0;
    for (const auto& example : examples.GetObject()) {
        const std::string name = example.name.GetString();
        if (name.rfind('E', 0) != 0 || !example.value.HasMember("value"))
            continue;
        const auto& value = example.value["value"];
        ASSERT_TRUE(value.IsObject() && value.HasMember("err_code") && value["err_code"].IsString()) << name;
        const std::string code = value["err_code"].GetString();
        EXPECT_EQ(name, "E" + code);
        const auto error = restErrorFromCode(std::atoll(code.c_str()));
        ASSERT_TRUE(error.has_value()) << code << " is no error of the gateway";
        EXPECT_EQ(compact(value), errorBody(*error));
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

// Every refusal an operation names resolves to one of those error objects.
TEST_F(RouteDocument, everyRefusalRefersToADefinedErrorObject)
{
    const auto& examples = mDoc["components"]["examples"];
    for (const auto& path : mDoc["paths"].GetObject()) {
        for (const auto& operation : path.value.GetObject()) {
            if (!operation.value.IsObject() || !operation.value.HasMember("responses"))
                continue;
            const auto& responses = operation.value["responses"];
            EXPECT_TRUE(responses.HasMember("200")) << path.name.GetString();
            if (!responses.HasMember("400"))
                continue;
            const auto& refusals = responses["400"]["content"]["application/json"]["examples"];
            for (const auto& refusal : refusals.GetObject()) {
                const std::string target = refusal.value["$ref"].GetString();
                const std::string prefix = "#/components/examples/";
                ASSERT_EQ(target.rfind(prefix, 0), 0u) << target;
                EXPECT_TRUE(examples.HasMember(target.substr(prefix.size()).c_str())) << target;
            }
        }
    }
}

} // namespace
} // namespace Vantrel
