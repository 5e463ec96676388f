/*
 * Gives the server a SIP library object with no user agent behind it: set-up succeeds and is
 * remembered in one flag, while requests for accounts and calls that return a code get kNoLibrary.
 */
#include "conference/SipLibrary.hpp"

namespace Vantrel::conference {

namespace {

/// -60001: the call manager's "not initialised" family; no account can be made.
constexpr std::int32_t kNoLibrary = -60001;

// registerAccount, setEventSink and the two audio stream methods are not overridden here, so the
// base class versions apply: the sink is dropped and the others return -60001, the same value as
// kNoLibrary.
class AbsentSipLibrary final : public SipLibrary {
public:
    std::int32_t initialize() override
    {
        mInitialized = true;
        return 0;
    }
    std::int32_t setRtpPortRange(int, int, int, int) override { return 0; }
    void uninitialize() override { mInitialized = false; }
    [[nodiscard]] bool initialized() const override { return mInitialized; }
    std::int32_t addAccount(const Account&) override { return kNoLibrary; }
    void removeAccount(std::int32_t) override {}
    std::int32_t answerCall(std::int32_t, bool) override { return kNoLibrary; }
    std::int32_t rejectCall(std::int32_t, int) override { return kNoLibrary; }
    std::int32_t placeCall(std::int32_t, const std::string&, bool) override { return kNoLibrary; }
    std::int32_t hangUp(std::int32_t) override { return kNoLibrary; }
    std::int32_t playFileToRemote(std::int32_t, const std::string&) override { return kNoLibrary; }
    std::int32_t stopPlayToRemote(std::int32_t) override { return kNoLibrary; }

private:
    bool mInitialized = false;
};

} // namespace

std::unique_ptr<SipLibrary> makeAbsentSipLibrary()
{
    return std::make_unique<AbsentSipLibrary>();
}

} // namespace Vantrel::conference
