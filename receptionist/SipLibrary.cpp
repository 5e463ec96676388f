#include "receptionist/SipLibrary.hpp"

namespace Vantrel::receptionist {

namespace {

/// The library's "SIP agent could not be set up" for every port: nothing registers.
class AbsentSipLibrary final : public SipLibrary {
public:
    std::int32_t initialize() override { return 0; }
    void uninitialize() override {}
    std::int32_t setRtpPortRange(int, int, int, int) override { return 0; }
    std::int32_t addAccount(const SipAccount&) override { return kSipTransportBusy; }
    void removeAccount(std::int32_t) override {}
    std::int32_t registerAccount(std::int32_t, int) override { return -1; }
};

} // namespace

std::unique_ptr<SipLibrary> makeAbsentSipLibrary()
{
    return std::make_unique<AbsentSipLibrary>();
}

} // namespace Vantrel::receptionist
