#include "common/redis/ReplyParser.hpp"

#include <charconv>
#include <cstring>

namespace rediscpp {
namespace {

class Parser {
public:
    explicit Parser(ReplyTree& tree) : mTree(tree), mText(tree.bytes()) {}

    ParseResult node(int depth)
    {
        std::string_view line;
        if (const auto r = readLine(line); r != ParseResult::Complete)
            return r;
        const auto index = static_cast<std::uint32_t>(mTree.nodes.size());
        ReplyNode& added = mTree.nodes.emplace_back();
        const char kind = line.front();
        line.remove_prefix(1);
        switch (kind) {
        case '+':
        case '-':
            added.type = kind == '+' ? ReplyType::Status : ReplyType::Error;
            setSpan(added, line);
            break;
        case ':':
            added.type = ReplyType::Integer;
            if (!readNumber(line, added.integer))
                return ParseResult::Malformed;
            break;
        case '$':
            return bulk(index, line);
        case '*':
            return array(index, line, depth);
        default:
            return ParseResult::Malformed;
        }
        added.end = index + 1;
        return ParseResult::Complete;
    }

    [[nodiscard]] std::size_t position() const { return mPos; }

private:
    ParseResult readLine(std::string_view& line)
    {
        const std::size_t eol = mText.find("\r\n", mPos);
        if (eol == std::string_view::npos)
            return ParseResult::Incomplete;
        if (eol == mPos)
            return ParseResult::Malformed; // a line without its type byte
        line = mText.substr(mPos, eol - mPos);
        mPos = eol + 2;
        return ParseResult::Complete;
    }

    static bool readNumber(std::string_view text, std::int64_t& value)
    {
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        return result.ec == std::errc() && result.ptr == text.data() + text.size();
    }

    void setSpan(ReplyNode& node, std::string_view text) const
    {
        node.offset = static_cast<std::uint32_t>(text.data() - mText.data());
        node.length = static_cast<std::uint32_t>(text.size());
    }

    ParseResult bulk(std::uint32_t index, std::string_view line)
    {
        std::int64_t length = 0;
        if (!readNumber(line, length) || length < -1 || length > kMaxBulkLength)
            return ParseResult::Malformed;
        ReplyNode& added = mTree.nodes[index];
        added.end = index + 1;
        if (length == -1) {
            added.type = ReplyType::Nil;
            return ParseResult::Complete;
        }
        const auto count = static_cast<std::size_t>(length);
        if (mText.size() - mPos < count + 2)
            return ParseResult::Incomplete;
        if (mText.compare(mPos + count, 2, "\r\n") != 0)
            return ParseResult::Malformed;
        added.type = ReplyType::String;
        setSpan(added, mText.substr(mPos, count));
        mPos += count + 2;
        return ParseResult::Complete;
    }

    ParseResult array(std::uint32_t index, std::string_view line, int depth)
    {
        std::int64_t count = 0;
        if (!readNumber(line, count) || count < -1 || count > kMaxArrayLength)
            return ParseResult::Malformed;
        if (count == -1) {
            mTree.nodes[index].type = ReplyType::Nil;
            mTree.nodes[index].end = index + 1;
            return ParseResult::Complete;
        }
        if (count > 0 && depth >= kMaxReplyDepth)
            return ParseResult::Malformed;
        for (std::int64_t i = 0; i < count; ++i)
            if (const auto r = node(depth + 1); r != ParseResult::Complete)
                return r;
        // Set after the elements: adding them may have moved the node.
        ReplyNode& added = mTree.nodes[index];
        added.type = ReplyType::Array;
        added.elements = static_cast<std::uint32_t>(count);
        added.end = static_cast<std::uint32_t>(mTree.nodes.size());
        return ParseResult::Complete;
    }

    ReplyTree& mTree;
    std::string_view mText;
    std::size_t mPos = 0;
};

} // namespace

void ReplyTree::reserveRoom(std::size_t room)
{
    if (capacity - size >= room)
        return;
    std::size_t next = capacity == 0 ? room : capacity;
    while (next - size < room)
        next *= 2;
    auto grown = std::make_unique_for_overwrite<char[]>(next);
    if (size > 0)
        std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    capacity = next;
}

ParseResult parseReply(ReplyTree& tree, std::size_t& consumed)
{
    tree.nodes.clear();
    if (tree.size > UINT32_MAX)
        return ParseResult::Malformed; // spans are 32-bit
    Parser parser(tree);
    const ParseResult result = parser.node(0);
    if (result == ParseResult::Complete)
        consumed = parser.position();
    return result;
}

} // namespace rediscpp
