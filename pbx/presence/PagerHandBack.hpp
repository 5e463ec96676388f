#pragma once

#include <chrono>
#include <functional>

namespace VantPBX {

/// How a MESSAGE whose records were read aside goes back to the dialog layer.
struct HandBackPolicy {
    std::chrono::milliseconds pause{5};   // between a refusal and the next try
    int tries = 400;                      // 2 s at 5 ms: a layer refusing that long is stuck
};

/// Posts a command to the dialog layer; false when its queue is full and refused it.
using PostToDialogLayer = std::function<bool(std::function<void()>)>;

/// Posts `back` to the dialog layer, where it runs with `late` false. A full queue refuses
/// it: it is posted again after a pause (the poster's thread waits meanwhile, which holds
/// the reads queued behind it too), and then runs with `late` true, so that the MESSAGE is
/// answered (refused) instead of left to time out at the sender. False when every try was
/// refused, or `stopping` said so before a try again: `back` never runs.
/// Thread: the poster's (a prefetch lane's), which `post` and `stopping` must allow.
bool handBackToDialogLayer(const PostToDialogLayer& post, std::function<void(bool late)> back,
                           const std::function<bool()>& stopping, HandBackPolicy policy = {});

} // namespace VantPBX
