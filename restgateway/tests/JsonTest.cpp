#include "restgateway/JsonReaders.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/netlib/Session.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Vantrel {
namespace {

/// A session with no connection: readers answer without sending anything.
std::shared_ptr<netlib::Session> detachedSession()
{
    auto session = std::make_shared<netlib::Session>(nullptr);
    session->setRequest(std::make_shared<netlib::Request>());
    return session;
}

struct BodyCase {
    const char* name;
    std::string body;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const BodyCase& c) { return os << c.name; }

/// An object whose objects and arrays nest `levels` deep, the root counted.
std::string nestedObject(std::size_t levels)
{
    std::string out;
    for (std::size_t i = 1; i < levels; ++i)
        out += i % 2 ? R"({"a":)" : "[";
    out += "{}";
    for (std::size_t i = levels - 1; i >= 1; --i)
        out += i % 2 ? "}" : "]";
    return out;
}

class GatewayParseBodyTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(GatewayParseBodyTable, acceptsOnlyAnObject)
{
    rapidjson::Document doc;
    EXPECT_EQ(parseJsonBody(detachedSession(), GetParam().body, doc), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayParseBodyTable,
                         ::testing::Values(BodyCase{"emptyObject", "{}", true}, BodyCase{"emptyArray", "[]", false},
                                           BodyCase{"bareNumber", "5", false}, BodyCase{"emptyText", "", false},
                                           BodyCase{"broken", "{\"a\":", false},
                                           BodyCase{"trailingGarbage", "{} x", false},
                                           BodyCase{"deeplyNested", std::string(100000, '[') + "1", false},
                                           BodyCase{"object", R"({"a":[1,{"b":null}]})", true},
                                           // What routes do with a document recurses: a valid
                                           // body nested past the limit is refused too.
                                           BodyCase{"nestedToTheLimit", nestedObject(kMaxJsonDepth), true},
                                           BodyCase{"nestedPastTheLimit", nestedObject(kMaxJsonDepth + 1), false},
                                           BodyCase{"nestedFarPastTheLimit",
                                                    R"({"a":)" + std::string(300000, '[') +
                                                        std::string(300000, ']') + "}",
                                                    false},
                                           BodyCase{"bracketsInTextsDoNotCount",
                                                    R"({"a":"\"[)" + std::string(100, '{') + R"("})", true}));

/// One member reader applied to the member "v" of a document.
struct MemberCase {
    const char* name;
    const char* reader;
    std::string json;
    bool optional;
    bool accepted;
    std::string stored; ///< the target afterwards, as text
};

std::ostream& operator<<(std::ostream& os, const MemberCase& c) { return os << c.name; }

std::string applyReader(const MemberCase& c, bool& accepted)
{
    rapidjson::Document doc;
    doc.Parse(c.json.c_str(), c.json.size());
    const auto session = detachedSession();
    const std::string reader = c.reader;
    if (reader == "string") {
        std::string out = "old";
        accepted = readJsonString(session, doc, "v", out, c.optional);
        return out;
    }
    if (reader == "uint") {
        std::uint32_t out = 7;
        accepted = readJsonUint(session, doc, "v", out, c.optional);
        return std::to_string(out);
    }
    if (reader == "uint16") {
        std::uint16_t out = 7;
        accepted = readJsonUint16(session, doc, "v", out);
        return std::to_string(out);
    }
    if (reader == "int") {
        std::int32_t out = 7;
        accepted = readJsonInt(session, doc, "v", out);
        return std::to_string(out);
    }
    if (reader == "storedUint") {
        std::int32_t out = 7;
        accepted = readJsonStoredUint(session, doc, "v", out, c.optional);
        return std::to_string(out);
    }
    if (reader == "bool") {
        bool out = true;
        accepted = readJsonBool(session, doc, "v", out, c.optional);
        return out ? "true" : "false";
    }
    if (reader == "int32From") {
        std::int32_t out = 7;
        accepted = readJsonInt32From(session, doc, "v", out, c.optional);
        return std::to_string(out);
    }
    std::uint64_t out = 7;
    accepted = readMaxVoicemailQuota(session, doc, out);
    return std::to_string(out);
}

class GatewayMemberReaderTable : public ::testing::TestWithParam<MemberCase> {};

TEST_P(GatewayMemberReaderTable, acceptsOnlyItsKind)
{
    bool accepted = false;
    const std::string stored = applyReader(GetParam(), accepted);
    EXPECT_EQ(accepted, GetParam().accepted);
    EXPECT_EQ(stored, GetParam().stored);
}

const std::string k128(128, 'x');
const std::string k129(129, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayMemberReaderTable,
    ::testing::Values(
        MemberCase{"text128", "string", R"({"v":")" + k128 + "\"}", false, true, k128},
        MemberCase{"text129", "string", R"({"v":")" + k129 + "\"}", false, false, "old"},
        MemberCase{"text129Optional", "string", R"({"v":")" + k129 + "\"}", true, false, "old"},
        MemberCase{"textWithNul", "string", R"({"v":"ab\u0000cd"})", false, true, "ab"},
        MemberCase{"textMissing", "string", "{}", false, false, "old"},
        MemberCase{"textMissingOptional", "string", "{}", true, true, "old"},
        MemberCase{"textNumber", "string", R"({"v":5})", true, false, "old"},
        MemberCase{"uint5", "uint", R"({"v":5})", false, true, "5"},
        MemberCase{"uintFraction", "uint", R"({"v":5.0})", false, false, "7"},
        MemberCase{"uintExponent", "uint", R"({"v":1e3})", false, false, "7"},
        MemberCase{"uintNegative", "uint", R"({"v":-1})", false, false, "7"},
        MemberCase{"uintString", "uint", R"({"v":"5"})", false, false, "7"},
        MemberCase{"uintTooBig", "uint", R"({"v":4294967296})", false, false, "7"},
        MemberCase{"uintMissingOptional", "uint", "{}", true, true, "7"},
        MemberCase{"uint16Wraps", "uint16", R"({"v":65536})", false, true, "0"},
        MemberCase{"uint16Low", "uint16", R"({"v":70000})", false, true, "4464"},
        MemberCase{"intNegative", "int", R"({"v":-2147483648})", false, true, "-2147483648"},
        MemberCase{"intTooBig", "int", R"({"v":2147483648})", false, false, "7"},
        MemberCase{"storedUintTop", "storedUint", R"({"v":2147483647})", false, true, "2147483647"},
        MemberCase{"storedUintAboveTheColumn", "storedUint", R"({"v":2147483648})", false, false, "7"},
        MemberCase{"storedUintAllBits", "storedUint", R"({"v":4294967295})", true, false, "7"},
        MemberCase{"storedUintNegative", "storedUint", R"({"v":-1})", false, false, "7"},
        MemberCase{"storedUintMissingOptional", "storedUint", "{}", true, true, "7"},
        MemberCase{"boolFalse", "bool", R"({"v":false})", false, true, "false"},
        MemberCase{"boolString", "bool", R"({"v":"true"})", true, false, "true"},
        MemberCase{"boolMissingOptional", "bool", "{}", true, true, "true"},
        MemberCase{"int32FromStringOptional", "int32From", R"({"v":"x"})", true, true, "7"},
        MemberCase{"int32FromString", "int32From", R"({"v":"x"})", false, false, "7"},
        MemberCase{"quota", "quota", R"({"max_voicemail_quota":18446744073709551615})", false, true,
                   "18446744073709551615"},
        MemberCase{"quotaMissing", "quota", "{}", false, true, "7"},
        MemberCase{"quotaNegative", "quota", R"({"max_voicemail_quota":-3})", false, false, "7"},
        MemberCase{"notAnObject", "string", "[1]", true, false, "old"}));

struct QueryCase {
    const char* name;
    std::string query; ///< name=value pairs separated by '&'
    bool optional;
    bool accepted;
    std::string text;
    std::uint32_t number;
};

std::ostream& operator<<(std::ostream& os, const QueryCase& c) { return os << c.name; }

class GatewayQueryReaderTable : public ::testing::TestWithParam<QueryCase> {};

TEST_P(GatewayQueryReaderTable, readsParameter)
{
    const QueryCase& c = GetParam();
    auto request = std::make_shared<netlib::Request>();
    const auto eq = c.query.find('=');
    if (eq != std::string::npos)
        request->addParameter(c.query.substr(0, eq), c.query.substr(eq + 1));
    auto session = std::make_shared<netlib::Session>(nullptr);
    session->setRequest(request);
    std::string text = "old";
    std::uint32_t number = 9;
    EXPECT_EQ(readQueryText(session, "p", text, c.optional), c.accepted);
    EXPECT_EQ(text, c.text);
    (void)readQueryUint(session, "p", number, c.optional);
    EXPECT_EQ(number, c.number);
}

INSTANTIATE_TEST_SUITE_P(Rows, GatewayQueryReaderTable,
                         ::testing::Values(QueryCase{"present", "P=42", false, true, "42", 42},
                                           QueryCase{"letters", "p=abc", false, true, "abc", 0},
                                           QueryCase{"tooBigNumber", "p=99999999999", false, true, "99999999999", 0},
                                           QueryCase{"tooLongText", "p=" + k129, false, false, "old", 0},
                                           QueryCase{"absentOptional", "", true, true, "old", 9},
                                           QueryCase{"absentRequired", "", false, false, "old", 9}));

struct WriterCase {
    const char* name;
    std::function<bool(JsonWriter&)> write;
    bool result;
    std::string json;
};

std::ostream& operator<<(std::ostream& os, const WriterCase& c) { return os << c.name; }

class GatewayWriterTable : public ::testing::TestWithParam<WriterCase> {};

TEST_P(GatewayWriterTable, writesCompactMembers)
{
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    EXPECT_EQ(GetParam().write(writer), GetParam().result);
    writer.EndObject();
    EXPECT_EQ(std::string(buffer.GetString()), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GatewayWriterTable,
    ::testing::Values(
        WriterCase{"text", [](JsonWriter& w) { return writeJsonText(w, "name", "a\"b"); }, true,
                   R"({"name":"a\"b"})"},
        WriterCase{"nullKey", [](JsonWriter& w) { return writeJsonText(w, nullptr, "x"); }, false, "{}"},
        WriterCase{"nullValue", [](JsonWriter& w) { return writeJsonText(w, "k", static_cast<const char*>(nullptr)); },
                   false, "{}"},
        WriterCase{"boolTrue", [](JsonWriter& w) { return writeJsonBool(w, "on", true); }, true, R"({"on":true})"},
        WriterCase{"intNegative", [](JsonWriter& w) { return writeJsonInt(w, "n", -12); }, true, R"({"n":-12})"},
        WriterCase{"stringKeyThenValue",
                   [](JsonWriter& w) { return writeJsonString(w, "k") && writeJsonString(w, std::string("v\0w", 3)); },
                   true, R"({"k":"v"})"},
        WriterCase{"controlEscaped", [](JsonWriter& w) { return writeJsonText(w, "t", "a\nb"); }, true,
                   R"({"t":"a\nb"})"}));

/// The inline writer must give the same text as the plain one, also once the
/// text (or its nesting) outgrows the room kept inside the writer.
class GatewayInlineWriterSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GatewayInlineWriterSizes, writesWhatThePlainWriterWrites)
{
    const std::size_t items = GetParam();
    rapidjson::StringBuffer buffer;
    JsonWriter plain(buffer);
    InlineJsonWriter inlined;
    const auto write = [items](auto& w) {
        w.StartObject();
        for (std::size_t i = 0; i < items; ++i) {
            const std::string key = "member_" + std::to_string(i);
            w.Key(key.c_str());
            w.StartArray();
            w.StartObject();
            writeJsonText(w, "text", std::string(i % 40, static_cast<char>('a' + i % 26)));
            writeJsonInt(w, "n", static_cast<std::int32_t>(i));
            w.EndObject();
            w.EndArray();
        }
        w.EndObject();
    };
    write(plain);
    write(inlined.writer());
    EXPECT_EQ(inlined.text(), std::string(buffer.GetString(), buffer.GetSize()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GatewayInlineWriterSizes,
                         ::testing::Values(std::size_t{0}, std::size_t{3}, std::size_t{60}, std::size_t{2000}));

TEST(GatewayInlineWriter, deepNestingOutgrowsTheInlineStack)
{
    InlineJsonWriter inlined;
    auto& w = inlined.writer();
    for (int i = 0; i < 200; ++i)
        w.StartArray();
    for (int i = 0; i < 200; ++i)
        w.EndArray();
    EXPECT_EQ(inlined.text(), std::string(200, '[') + std::string(200, ']'));
}

} // namespace
} // namespace Vantrel
