#pragma once
#include "sip/message/SdpContents.hpp"

#include <memory>
#include <optional>

namespace sip {

/// A session description in force, held so that those who keep a copy of it (the dialog
/// state book keeps one per dialog, renewed at every state change) share it instead of
/// copying every media line and attribute. Reads as an optional; a new value replaces the
/// shared one, never changes it in place.
/// Thread: its owner's (the dialog layer's).
class SharedSdp {
public:
    SharedSdp() = default;

    SharedSdp& operator=(const SdpContents& sdp)
    {
        mSdp = std::make_shared<const SdpContents>(sdp);
        return *this;
    }
    SharedSdp& operator=(SdpContents&& sdp)
    {
        mSdp = std::make_shared<const SdpContents>(std::move(sdp));
        return *this;
    }
    SharedSdp& operator=(const std::optional<SdpContents>& sdp)
    {
        mSdp = sdp ? std::make_shared<const SdpContents>(*sdp) : nullptr;
        return *this;
    }
    SharedSdp& operator=(std::optional<SdpContents>&& sdp)
    {
        mSdp = sdp ? std::make_shared<const SdpContents>(std::move(*sdp)) : nullptr;
        return *this;
    }

    [[nodiscard]] bool has_value() const noexcept { return mSdp != nullptr; }
    explicit operator bool() const noexcept { return mSdp != nullptr; }
    [[nodiscard]] const SdpContents& operator*() const noexcept { return *mSdp; }
    [[nodiscard]] const SdpContents* operator->() const noexcept { return mSdp.get(); }
    void reset() noexcept { mSdp.reset(); }
    [[nodiscard]] const std::shared_ptr<const SdpContents>& shared() const noexcept { return mSdp; }

private:
    std::shared_ptr<const SdpContents> mSdp;
};

} // namespace sip
