#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace netlib {

/// Logs error answers once per kind, so that no client can fill the disk with
/// them: a kind is the status with the first kBodyPrefix bytes of the body,
/// and the line carries the request target without its query (a query may hold
/// an access token) and that prefix only. At most kMaxKinds kinds are kept;
/// kinds beyond them are not logged.
/// Thread: any thread; guarded by mMutex.
class ErrorAnswerLog {
public:
    static constexpr std::size_t kBodyPrefix = 64;
    static constexpr std::size_t kMaxKinds = 256;

    /// The process's log of the gateway's answers.
    [[nodiscard]] static ErrorAnswerLog& instance();

    /// Logs the answer when its kind is new; true when it did.
    bool note(int status, std::string_view target, std::string_view body);

    /// The line logged for an answer.
    [[nodiscard]] static std::string line(int status, std::string_view target, std::string_view body);
    /// The target up to its first '?'.
    [[nodiscard]] static std::string_view withoutQuery(std::string_view target);

private:
    std::mutex mMutex;
    std::set<std::string> mKinds;
};

} // namespace netlib
