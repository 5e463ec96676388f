#include "common/redis/Reply.hpp"

#include "common/redis/Exceptions.hpp"
#include "common/redis/TextNumbers.hpp"

#include <hiredis/hiredis.h>

#include <strings.h>

namespace rediscpp {

Reply::Reply(redisReply* root)
    : Reply(std::shared_ptr<redisReply>(root, [](redisReply* r) { freeReplyObject(r); }), root)
{
}

Reply::Reply(std::shared_ptr<redisReply> owner, const redisReply* node)
    : mOwner(std::move(owner)), mNode(node), mType(node != nullptr ? static_cast<ReplyType>(node->type) : ReplyType::Nil)
{
    if (node == nullptr)
        throw Failure();
}

void Reply::require(ReplyType type) const
{
    if (mType != type)
        throw Failure();
}

bool Reply::isOk() const
{
    return mType == ReplyType::Status && mNode->len == 2 && strncasecmp(mNode->str, "OK", 2) == 0;
}

Reply Reply::element(std::size_t i) const
{
    require(ReplyType::Array);
    if (i >= mNode->elements)
        throw Failure();
    return Reply(mOwner, mNode->element[i]);
}

std::size_t Reply::size() const
{
    require(ReplyType::Array);
    return mNode->elements;
}

std::size_t Reply::nonNilCount() const
{
    require(ReplyType::Array);
    std::size_t count = 0;
    for (std::size_t i = 0; i < mNode->elements; ++i)
        if (mNode->element[i] != nullptr && mNode->element[i]->type != REDIS_REPLY_NIL)
            ++count;
    return count;
}

std::string Reply::stringText() const
{
    require(ReplyType::String);
    return std::string(mNode->str, mNode->len);
}

std::string Reply::str() const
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
    return mNode->integer;
}

} // namespace rediscpp
