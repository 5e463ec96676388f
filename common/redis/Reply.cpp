#include "common/redis/Reply.hpp"

#include "common/redis/Exceptions.hpp"
#include "common/redis/ReplyParser.hpp"
#include "common/redis/TextNumbers.hpp"

#include <strings.h>

namespace rediscpp {

Reply::Reply(std::shared_ptr<const ReplyTree> tree) : Reply(std::move(tree), 0) {}

Reply::Reply(std::shared_ptr<const ReplyTree> tree, std::uint32_t index)
    : mTree(std::move(tree)), mIndex(index), mType(ReplyType::Nil)
{
    if (!mTree || index >= mTree->nodes.size())
        throw Failure();
    mType = mTree->nodes[index].type;
}

const ReplyNode& Reply::node() const { return mTree->nodes[mIndex]; }

void Reply::require(ReplyType type) const
{
    if (mType != type)
        throw Failure();
}

bool Reply::isOk() const
{
    if (mType != ReplyType::Status || node().length != 2)
        return false;
    return strncasecmp(mTree->data.get() + node().offset, "OK", 2) == 0;
}

std::uint32_t Reply::elementIndex(std::size_t i) const
{
    require(ReplyType::Array);
    const ReplyNode& array = node();
    if (i >= array.elements)
        throw Failure();
    // Elements of a flat array lie side by side; otherwise skip whole subtrees.
    if (array.end == mIndex + 1 + array.elements)
        return mIndex + 1 + static_cast<std::uint32_t>(i);
    std::uint32_t at = mIndex + 1;
    for (std::size_t k = 0; k < i; ++k)
        at = mTree->nodes[at].end;
    return at;
}

Reply Reply::element(std::size_t i) const { return Reply(mTree, elementIndex(i)); }

std::optional<std::string_view> Reply::stringElement(std::size_t i) const
{
    const ReplyNode& item = mTree->nodes[elementIndex(i)];
    if (item.type != ReplyType::String)
        return std::nullopt;
    return std::string_view(mTree->data.get() + item.offset, item.length);
}

std::size_t Reply::size() const
{
    require(ReplyType::Array);
    return node().elements;
}

std::size_t Reply::nonNilCount() const
{
    require(ReplyType::Array);
    std::size_t count = 0;
    std::uint32_t at = mIndex + 1;
    for (std::uint32_t k = 0; k < node().elements; ++k) {
        if (mTree->nodes[at].type != ReplyType::Nil)
            ++count;
        at = mTree->nodes[at].end;
    }
    return count;
}

std::string_view Reply::stringText() const
{
    require(ReplyType::String);
    return std::string_view(mTree->data.get() + node().offset, node().length);
}

std::string Reply::str() const { return std::string(view()); }

std::string_view Reply::view() const
{
    if (mType == ReplyType::Nil)
        return {};
    return stringText();
}

std::int64_t Reply::asInteger() const { return parseInt64(stringText()); }

double Reply::asDouble() const { return parseDouble(stringText()); }

bool Reply::asBool() const { return static_cast<std::int32_t>(parseInt64(stringText())) != 0; }

std::int64_t Reply::integer() const
{
    require(ReplyType::Integer);
    return node().integer;
}

} // namespace rediscpp
