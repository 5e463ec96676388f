#include "common/redis/Exceptions.hpp"
#include "common/redis/Reply.hpp"
#include "common/redis/ReplyParser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

/// Walks every node through the public accessors, as callers would.
void visit(const rediscpp::Reply& reply, int depth)
{
    if (reply.isArray()) {
        (void)reply.nonNilCount();
        for (std::size_t i = 0; i < reply.size(); ++i) {
            (void)reply.stringElement(i);
            if (depth < 16)
                visit(reply.element(i), depth + 1);
        }
    } else if (reply.isString()) {
        (void)reply.view();
        (void)reply.asInteger();
        (void)reply.asDouble();
    } else if (reply.isInteger()) {
        (void)reply.integer();
    } else {
        (void)reply.isOk();
    }
}

} // namespace

// Server bytes, parsed the way a connection does: the whole input, then every
// reply after the first one the parser completes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t start = 0;
    while (start < size) {
        auto tree = std::make_shared<rediscpp::ReplyTree>();
        tree->reserveRoom(size - start);
        std::memcpy(tree->data.get(), data + start, size - start);
        tree->size = size - start;
        std::size_t consumed = 0;
        if (rediscpp::parseReply(*tree, consumed) != rediscpp::ParseResult::Complete)
            break;
        try {
            visit(rediscpp::Reply(tree), 0);
        } catch (const rediscpp::Failure&) {
            __builtin_trap(); // accessors used by their types must never refuse
        }
        start += consumed;
    }
    return 0;
}
