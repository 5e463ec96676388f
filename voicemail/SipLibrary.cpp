#include "voicemail/SipLibrary.hpp"

namespace Vantrel::voicemail {

namespace {

class AbsentSipLibrary final : public SipLibrary {
public:
    bool initialize() override
    {
        mInitialized = true;
        return true;
    }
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

} // namespace Vantrel::voicemail
