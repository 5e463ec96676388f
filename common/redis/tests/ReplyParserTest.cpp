#include "common/redis/Exceptions.hpp"
#include "common/redis/Reply.hpp"
#include "common/redis/ReplyParser.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rediscpp {
namespace {

std::shared_ptr<ReplyTree> treeOf(std::string_view bytes)
{
    auto tree = std::make_shared<ReplyTree>();
    tree->reserveRoom(bytes.size() + 1);
    std::memcpy(tree->data.get(), bytes.data(), bytes.size());
    tree->size = bytes.size();
    return tree;
}

/// A compact picture of a reply, built only through the public accessors.
std::string shape(const Reply& reply)
{
    switch (reply.type()) {
    case ReplyType::String: return "s:" + reply.str();
    case ReplyType::Integer: return "i:" + std::to_string(reply.integer());
    case ReplyType::Nil: return "nil";
    case ReplyType::Status: return reply.isOk() ? "+OK" : "+?";
    case ReplyType::Error: return "-";
    case ReplyType::Array: {
        std::string out = "[";
        for (std::size_t i = 0; i < reply.size(); ++i)
            out += (i ? "," : "") + shape(reply.element(i));
        return out + "]";
    }
    }
    return "?";
}

struct ParseCase {
    const char* name;
    std::string bytes;
    ParseResult result;
    std::string shape;       // Complete only
    std::size_t consumed;    // Complete only
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class ReplyParserTest : public ::testing::TestWithParam<ParseCase> {};
class ReplyParserPrefixTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ReplyParserTest, readsOneReplyFromTheStartOfTheBytes)
{
    const auto& c = GetParam();
    auto tree = treeOf(c.bytes);
    std::size_t consumed = 0;
    ASSERT_EQ(parseReply(*tree, consumed), c.result);
    if (c.result != ParseResult::Complete)
        return;
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(shape(Reply(tree)), c.shape);
}

TEST_P(ReplyParserPrefixTest, everyProperPrefixOfACompleteReplyAsksForMore)
{
    const auto& c = GetParam();
    for (std::size_t n = 0; n < c.consumed; ++n) {
        auto tree = treeOf(std::string_view(c.bytes).substr(0, n));
        std::size_t consumed = 0;
        EXPECT_EQ(parseReply(*tree, consumed), ParseResult::Incomplete) << "after " << n << " bytes";
    }
}

std::string nested(int depth)
{
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += "*1\r\n";
    return out + ":1\r\n";
}

const std::vector<ParseCase> kCases{
        ParseCase{"status", "+OK\r\n", ParseResult::Complete, "+OK", 5},
        ParseCase{"error", "-ERR wrong type\r\n", ParseResult::Complete, "-", 17},
        ParseCase{"negativeInteger", ":-12\r\n", ParseResult::Complete, "i:-12", 6},
        ParseCase{"bulkWithZeroByte", std::string("$3\r\na\0b\r\n", 9), ParseResult::Complete,
                  std::string("s:a\0b", 5), 9},
        ParseCase{"bulkHoldingCrLf", "$4\r\n\r\n\r\n\r\n", ParseResult::Complete, "s:\r\n\r\n", 10},
        ParseCase{"emptyBulk", "$0\r\n\r\n", ParseResult::Complete, "s:", 6},
        ParseCase{"nilBulk", "$-1\r\n", ParseResult::Complete, "nil", 5},
        ParseCase{"nilArray", "*-1\r\n", ParseResult::Complete, "nil", 5},
        ParseCase{"emptyArray", "*0\r\n", ParseResult::Complete, "[]", 4},
        ParseCase{"flatArray", "*3\r\n$1\r\na\r\n$-1\r\n:7\r\n", ParseResult::Complete, "[s:a,nil,i:7]", 20},
        ParseCase{"nestedArrays", "*3\r\n*2\r\n:1\r\n$1\r\nx\r\n$-1\r\n*1\r\n+OK\r\n", ParseResult::Complete,
                  "[[i:1,s:x],nil,[+OK]]", 33},
        ParseCase{"laterRepliesStayUnread", "+OK\r\n:1\r\n", ParseResult::Complete, "+OK", 5},
        ParseCase{"deepestNesting", nested(kMaxReplyDepth), ParseResult::Complete,
                  std::string(kMaxReplyDepth, '[') + "i:1" + std::string(kMaxReplyDepth, ']'),
                  4 * kMaxReplyDepth + 4},
        ParseCase{"nothingYet", "", ParseResult::Incomplete, "", 0},
        ParseCase{"unknownType", "?x\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"emptyLine", "\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"integerWithLetters", ":12a\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"bulkLengthBelowNil", "$-2\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"bulkLongerThanAllowed", "$999999999999\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"bulkWithoutItsEnd", "$3\r\nabcd\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"arrayCountBelowNil", "*-5\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"arrayLongerThanAllowed", "*99999999\r\n", ParseResult::Malformed, "", 0},
        ParseCase{"nestedTooDeep", nested(kMaxReplyDepth + 1), ParseResult::Malformed, "", 0},
        ParseCase{"badElementInsideArray", "*2\r\n:1\r\n:x\r\n", ParseResult::Malformed, "", 0}};

std::vector<ParseCase> completeCases()
{
    std::vector<ParseCase> out;
    for (const auto& c : kCases)
        if (c.result == ParseResult::Complete)
            out.push_back(c);
    return out;
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Resp2, ReplyParserTest, ::testing::ValuesIn(kCases), kCaseName);
INSTANTIATE_TEST_SUITE_P(Resp2, ReplyParserPrefixTest, ::testing::ValuesIn(completeCases()), kCaseName);

TEST(ReplyTest, stringElementGivesTheBytesOnlyOfStrings)
{
    std::size_t consumed = 0;
    auto tree = treeOf("*3\r\n$2\r\nab\r\n$-1\r\n:5\r\n");
    ASSERT_EQ(parseReply(*tree, consumed), ParseResult::Complete);
    const Reply parsed(tree);
    EXPECT_EQ(parsed.stringElement(0), std::optional<std::string_view>("ab"));
    EXPECT_EQ(parsed.stringElement(1), std::nullopt);
    EXPECT_EQ(parsed.stringElement(2), std::nullopt);
    EXPECT_THROW((void)parsed.stringElement(3), Failure);
    EXPECT_EQ(parsed.nonNilCount(), 2u);
}

TEST(ReplyTest, anUnparsedTreeIsNoReply)
{
    EXPECT_THROW(Reply(std::make_shared<ReplyTree>()), Failure);
    EXPECT_THROW(Reply(nullptr), Failure);
}

} // namespace
} // namespace rediscpp
