/*
 * Provides a SIP library that keeps only an initialised flag and does no SIP work. Setup calls
 * report success, while the account and call operations that return a code answer kNotReady.
 */
#include "moh/SipLibrary.hpp"

namespace Vantrel::moh {

namespace {

/// The library's "not initialised" code: what every account operation answers here.
constexpr int kNotReady = -60001;

// setEventHandler is not overridden, so the base's empty version ignores the handler and no event
// is ever delivered.
class AbsentSipLibrary final : public SipLibrary {
public:
    int initialize() override
    {
        mInitialized = true;
        return 0;
    }
    void uninitialize() override { mInitialized = false; }
    bool initialized() const override { return mInitialized; }
    int setRtpPortRange(int, int, int, int) override { return 0; }
    std::vector<std::string> localAddresses() override { return {"127.0.0.1"}; }
    int enableSessionTimer(int, int) override { return 0; }
    void setAudioCodecs(const std::vector<int>&) override {}
    // The code is negative, so a caller cannot take it for a user id, which is 0 or more.
    std::int32_t setUser(const Account&) override { return kNotReady; }
    int registerServer(std::int32_t, int, int) override { return kNotReady; }
    int unRegisterServer(std::int32_t) override { return kNotReady; }
    void removeUser(std::int32_t) override {}
    int answerCall(int) override { return kNotReady; }
    int rejectCall(int, int) override { return kNotReady; }
    int hangUp(int) override { return kNotReady; }
    int playAudioFileToRemote(int, const std::string&, int, bool) override { return kNotReady; }

private:
    bool mInitialized = false;
};

} // namespace

std::unique_ptr<SipLibrary> makeAbsentSipLibrary()
{
    return std::make_unique<AbsentSipLibrary>();
}

} // namespace Vantrel::moh
