#pragma once

// What every handler's reply shares: the codes' texts, the paging check and the page count.
#include "rpc/support/ReplyCodes.hpp"

#include <cstdint>

namespace VantPBX::reply {

inline constexpr const char* kServiceUnavailable = "Service Unavailable";
inline constexpr const char* kParameterIncorrect = "Parameter Incorrect";
inline constexpr const char* kNoSipDomain = "No SIP Domain";
inline constexpr std::uint32_t kMaxPageSize = 100;

/// Result code, its text and the empty session key.
template <typename Rep>
void answer(Rep& reply, std::uint32_t code, const char* text)
{
    reply.set_retcode(code);
    reply.set_description(text);
    reply.set_sessionkey("");
}

template <typename Rep>
void answerOk(Rep& reply)
{
    answer(reply, Vantrel::rpc::replycode::kOk, "");
}

template <typename Rep>
void answerUnavailable(Rep& reply)
{
    answer(reply, Vantrel::rpc::replycode::kPbxServiceUnavailable, kServiceUnavailable);
}

template <typename Rep>
void answerBadParameter(Rep& reply)
{
    answer(reply, Vantrel::rpc::replycode::kPbxParameterIncorrect, kParameterIncorrect);
}

/// A change handed to the PBX: success only when it was taken. A change a full queue (or
/// a stopped PBX) refused is lost, and the gateway must not believe it applied.
template <typename Rep>
void answerPosted(Rep& reply, bool posted)
{
    if (posted)
        answerOk(reply);
    else
        answerUnavailable(reply);
}

/// Pages count from 1 (a page number of 2^31 or more is read as negative, as the gateway
/// sends it) and hold 1 to 100 items.
[[nodiscard]] inline bool validPaging(std::uint32_t pagination, std::uint32_t pagesize)
{
    return static_cast<std::int32_t>(pagination) >= 1 && pagesize >= 1 && pagesize <= kMaxPageSize;
}

/// total / size rounded up; size is at least 1 after the paging check.
[[nodiscard]] inline std::uint32_t pageCount(std::uint64_t total, std::uint32_t size)
{
    return static_cast<std::uint32_t>((total + size - 1) / size);
}

/// The paging fields of a list answered.
template <typename Rep>
void setPaging(Rep& reply, std::uint32_t pagination, std::uint32_t pagesize, std::uint32_t count)
{
    reply.set_pagination(pagination);
    reply.set_pagesize(pagesize);
    reply.set_sort_by("");
    reply.set_page_count(count);
}

} // namespace VantPBX::reply
