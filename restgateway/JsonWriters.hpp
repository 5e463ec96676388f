#pragma once

#include <rapidjson/allocators.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel {

/// The writer every REST answer is built with: compact JSON into a string buffer.
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

/// A compact JSON writer whose output buffer and nesting stack live inside the
/// object (meant to sit on the stack of the handler): a text of up to
/// kInlineBytes costs no allocation until text() copies it out; a longer one
/// spills over to the heap and is just as complete.
/// Thread: a local of one handler.
class InlineJsonWriter {
public:
    using Pool = rapidjson::MemoryPoolAllocator<>;
    using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, Pool>;
    using Writer = rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, Pool>;
    static constexpr std::size_t kInlineBytes = 4096;

    InlineJsonWriter();
    InlineJsonWriter(const InlineJsonWriter&) = delete;
    InlineJsonWriter& operator=(const InlineJsonWriter&) = delete;

    [[nodiscard]] Writer& writer() { return mWriter; }
    /// The text written so far.
    [[nodiscard]] std::string text();
    /// Replaces `out` with the text written so far, keeping the room `out` has.
    void copyTo(std::string& out);

private:
    // Room for the pools' own chunk headers beside the bytes they hand out.
    static constexpr std::size_t kPoolHeader = 64;
    alignas(std::max_align_t) char mTextSpace[kInlineBytes + kPoolHeader];
    alignas(std::max_align_t) char mLevelSpace[1024];
    Pool mTextPool;
    Pool mLevelPool;
    Buffer mBuffer;
    Writer mWriter;
};

/// The text of an object whose members so far are in `buffer` (a JsonWriter's, after
/// StartObject and at least one member, the object left open), closed with a last member
/// `key` (plain, needing no escapes) whose value is `json`, a JSON text kept as it was
/// written. Used for kept page texts in place of RapidJSON's RawValue, which copies its
/// input a byte at a time: for a 25 KB page that loop was the route's largest cost.
[[nodiscard]] std::string objectWithRawLastMember(const rapidjson::StringBuffer& buffer, std::string_view key,
                                                  std::string_view json);

/// One JSON string (a key or a value), up to its first NUL.
template <class W>
bool writeJsonString(W& writer, const std::string& text)
{
    return writer.String(text.c_str());
}

/// Key and string value; false and nothing written when either is null.
template <class W>
bool writeJsonText(W& writer, const char* key, const char* value)
{
    if (!key || !value)
        return false;
    return writer.Key(key) && writer.String(value);
}

template <class W>
bool writeJsonText(W& writer, const char* key, const std::string& value)
{
    return writeJsonText(writer, key, value.c_str());
}

/// Key and true/false; false and nothing written when the key is null.
template <class W>
bool writeJsonBool(W& writer, const char* key, bool value)
{
    if (!key)
        return false;
    return writer.Key(key) && writer.Bool(value);
}

/// Key and number; false and nothing written when the key is null.
template <class W>
bool writeJsonInt(W& writer, const char* key, std::int32_t value)
{
    if (!key)
        return false;
    return writer.Key(key) && writer.Int(value);
}

/// The members a list answer opens with, in this order: "page_count", "pagination",
/// "pagesize", "sort_by" and "count" (of the items the page holds).
template <class W>
void writeListHead(W& writer, std::uint32_t pageCount, std::uint32_t pagination, std::uint32_t pagesize,
                   const std::string& sortBy, std::uint64_t count)
{
    writer.Key("page_count");
    writer.Uint(pageCount);
    writer.Key("pagination");
    writer.Uint(pagination);
    writer.Key("pagesize");
    writer.Uint(pagesize);
    writeJsonText(writer, "sort_by", sortBy);
    writer.Key("count");
    writer.Uint64(count);
}

} // namespace Vantrel
