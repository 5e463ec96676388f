#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rediscpp {

struct ReplyNode;
struct ReplyTree;

/// Reply types as the Redis protocol (and hiredis) number them.
enum class ReplyType : int { String = 1, Array = 2, Integer = 3, Nil = 4, Status = 5, Error = 6 };

/// A view of one node of a parsed reply tree. Every Reply taken from the same
/// tree shares ownership of it; the tree is freed (or handed back to its
/// connection for reuse) with the last one. Accessors used on the wrong type
/// (or an index past the end) throw rediscpp::Failure.
/// Thread: the thread that owns the reply; the shared count is atomic.
class Reply {
public:
    /// The root of a parsed tree (its node 0, which must exist).
    explicit Reply(std::shared_ptr<const ReplyTree> tree);

    [[nodiscard]] ReplyType type() const { return mType; }
    [[nodiscard]] bool isArray() const { return mType == ReplyType::Array; }
    [[nodiscard]] bool isInteger() const { return mType == ReplyType::Integer; }
    [[nodiscard]] bool isString() const { return mType == ReplyType::String; }
    [[nodiscard]] bool isNil() const { return mType == ReplyType::Nil; }
    [[nodiscard]] bool isError() const { return mType == ReplyType::Error; }
    /// A status reply whose text is "OK" in any letter case.
    [[nodiscard]] bool isOk() const;

    /// Array only: element i (below size()), sharing this tree.
    [[nodiscard]] Reply element(std::size_t i) const;
    /// Array only: the bytes of element i when it is a string; nothing when it is
    /// nil or of another type. The view lives as long as this reply's tree.
    [[nodiscard]] std::optional<std::string_view> stringElement(std::size_t i) const;
    /// Array only: number of elements.
    [[nodiscard]] std::size_t size() const;
    /// Array only: number of elements that are not nil.
    [[nodiscard]] std::size_t nonNilCount() const;
    /// String or nil: the bytes of the string (nil gives the empty text).
    [[nodiscard]] std::string str() const;
    /// As str(), without a copy; the view lives as long as this reply's tree.
    [[nodiscard]] std::string_view view() const;
    /// String only: the text read with atoll rules.
    [[nodiscard]] std::int64_t asInteger() const;
    /// String only: the text read with atof rules.
    [[nodiscard]] double asDouble() const;
    /// String only: true when the text read as a 32-bit number (atoi rules) is not 0.
    [[nodiscard]] bool asBool() const;
    /// Integer only: the value.
    [[nodiscard]] std::int64_t integer() const;

private:
    Reply(std::shared_ptr<const ReplyTree> tree, std::uint32_t index);
    void require(ReplyType type) const;
    [[nodiscard]] const ReplyNode& node() const;
    [[nodiscard]] std::uint32_t elementIndex(std::size_t i) const;
    [[nodiscard]] std::string_view stringText() const;

    std::shared_ptr<const ReplyTree> mTree;
    std::uint32_t mIndex;
    ReplyType mType;
};

} // namespace rediscpp
