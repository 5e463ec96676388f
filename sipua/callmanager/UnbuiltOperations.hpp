#pragma once
#include "sipua/api/ApiResult.hpp"
#include "sipua/api/ICallManager.hpp"

#include <tuple>
#include <type_traits>

namespace Vantrel {

/// The operations of the instance that this library does not carry yet (accounts, calls,
/// codecs, media, subscriptions). Each gives what its export gives for a handle that is no
/// live instance (-60002, true for the two emptiness queries, nothing for the void
/// ones), so a host sees them as unavailable rather than as done. The call manager
/// overrides an operation here as it comes.
/// Thread: any host thread; no state.
class UnbuiltOperations : public CallManagerInstance {
protected:
    static constexpr int kNoInstance = toInt(ApiResult::NullHandle);
    struct Nothing {};
    static constexpr Nothing kNothing{};

    template <typename Result, typename Fallback>
    static Result notBuilt(Fallback fallback)
    {
        if constexpr (std::is_void_v<Result>) {
            (void)fallback;
        } else {
            return fallback;
        }
    }

public:
    void removeUser(int) override {}
    int sendMessage(int, const char*, const char*, const unsigned char*, int) override { return kNoInstance; }
    int setPresenceStatus(int, int, const char*) override { return kNoInstance; }

#define VANTREL_UNBUILT_OPERATION(ordinal, Result, onNoInstance, name, parameters, arguments)                          \
    Result name parameters override                                                                                   \
    {                                                                                                                  \
        (void)std::tie arguments;                                                                                      \
        return notBuilt<Result>(onNoInstance);                                                                         \
    }
    VANTREL_FORWARDED_EXPORTS(VANTREL_UNBUILT_OPERATION)
    VANTREL_MEDIA_CONTROL_EXPORTS(VANTREL_UNBUILT_OPERATION)
#undef VANTREL_UNBUILT_OPERATION
};

} // namespace Vantrel
