#include "pbx/presence/PagerHandBack.hpp"

#include <memory>
#include <thread>

namespace VantPBX {

bool handBackToDialogLayer(const PostToDialogLayer& post, std::function<void(bool late)> back,
                           const std::function<bool()>& stopping, HandBackPolicy policy)
{
    // Shared, not copied for each try: a refused post drops its command.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(back));
    if (post([shared] { (*shared)(false); }))
        return true;
    // A layer stopping does not drain its queue: waiting on it would only hold the stop up.
    for (int tries = 1; tries < policy.tries && !(stopping && stopping()); ++tries) {
        if (policy.pause.count() > 0)
            std::this_thread::sleep_for(policy.pause);
        if (post([shared] { (*shared)(true); }))
            return true;
    }
    return false;
}

} // namespace VantPBX
