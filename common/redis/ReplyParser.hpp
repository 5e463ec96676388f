#pragma once

#include "common/redis/Reply.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace rediscpp {

/// One node of a parsed reply. Nodes lie in pre-order: an array's elements
/// follow it, each followed by its own subtree; `end` is the index just past
/// the node's subtree. Strings, statuses and errors are spans of the tree's
/// received bytes.
struct ReplyNode {
    ReplyType type = ReplyType::Nil;
    std::uint32_t end = 0;
    std::uint32_t elements = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::int64_t integer = 0;
};

/// The received bytes of one reply and its parsed nodes. A connection reads
/// straight into `data` and parses in place; once no Reply refers to the tree
/// any more, the connection reuses both buffers for its next command.
/// Thread: filled by the connection's user; read-only once handed out.
struct ReplyTree {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::vector<ReplyNode> nodes;

    [[nodiscard]] std::string_view bytes() const { return {data.get(), size}; }
    /// Makes room for at least `room` more bytes after `size`, keeping the bytes held.
    void reserveRoom(std::size_t room);
};

enum class ParseResult { Complete, Incomplete, Malformed };

/// Largest bulk string and array the parser accepts (the server's own default limit
/// for a bulk string); anything larger is a malformed reply.
inline constexpr std::int64_t kMaxBulkLength = 512LL * 1024 * 1024;
inline constexpr std::int64_t kMaxArrayLength = 1LL << 24;
/// Deepest nesting of arrays the parser follows.
inline constexpr int kMaxReplyDepth = 8;

/// Parses one RESP2 reply from the start of tree.bytes() into tree.nodes (cleared
/// first). On Complete, `consumed` is the reply's length in bytes; bytes after it
/// belong to later replies. Incomplete asks for more bytes; Malformed means the
/// stream cannot be read any further.
[[nodiscard]] ParseResult parseReply(ReplyTree& tree, std::size_t& consumed);

} // namespace rediscpp
