#include "conference/SipLibrary.hpp"

namespace Vantrel::conference {

namespace {

/// -60001: the call manager's "not initialised" family; no account can be made.
constexpr std::int32_t kNoLibrary = -60001;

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

private:
    bool mInitialized = false;
};

} // namespace

std::unique_ptr<SipLibrary> makeAbsentSipLibrary()
{
    return std::make_unique<AbsentSipLibrary>();
}

} // namespace Vantrel::conference
