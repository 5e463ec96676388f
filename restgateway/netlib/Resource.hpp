#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace netlib {

class Session;

/// A route handler: answers the session exactly once, now or later.
using Handler = std::function<void(std::shared_ptr<Session>)>;

/// The handlers of one path, one per upper-case method name.
/// Thread: filled at start-up, read-only while the server runs.
class Resource {
public:
    using Multimap = std::multimap<std::string, std::string>;

    Resource() = default;
    virtual ~Resource() = default;

    void setPath(const std::string& path) { mPath = path; }
    [[nodiscard]] std::string getPath() const { return mPath; }

    /// Stores the handler under the upper-cased method; an earlier handler for
    /// the same method stays and the new one is dropped.
    void setMethodHandler(const std::string& method, Handler handler);
    /// The handler stored under exactly `method`, or an empty function.
    [[nodiscard]] Handler getMethodHandler(const std::string& method) const;
    /// The same handler without copying it, or null. Valid while the resource
    /// lives and no handler is set: the server calls it in place.
    [[nodiscard]] const Handler* findMethodHandler(const std::string& method) const;
    [[nodiscard]] Multimap getDefaultHeaders() const { return mDefaultHeaders; }

private:
    std::string mPath;
    Multimap mDefaultHeaders;
    std::map<std::string, Handler> mMethodHandlers;
};

} // namespace netlib
