#pragma once

#include "restgateway/RestServerBase.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace Vantrel {

class RestServer;

/// The REST class objects of the gateway, in the order start-up builds them.
/// Owns them; they must outlive the server's use of their handlers, so the
/// set is destroyed after the server has stopped.
/// Thread: start-up and shut-down thread only.
class RestClassSet {
public:
    template <typename T, typename... Args>
    T& add(Args&&... args)
    {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T& ref = *object;
        mClasses.push_back(std::move(object));
        return ref;
    }

    /// Calls registerRoutes of every class, in order.
    void registerAll(RestServer& server);
    /// Calls stop of every class, last built first.
    void stopAll();
    [[nodiscard]] std::size_t size() const { return mClasses.size(); }

private:
    std::vector<std::unique_ptr<RestServerBase>> mClasses;
};

/// Builds the gateway's REST classes: the one place where a REST class joins
/// the gateway, one line per class (see RestClasses.cpp).
void buildRestClasses(RestClassSet& classes);

} // namespace Vantrel
