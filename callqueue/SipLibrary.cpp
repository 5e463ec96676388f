#include "callqueue/SipLibrary.hpp"

namespace Vantrel::callqueue {

namespace {

class AbsentSipLibrary final : public SipLibrary {
public:
    std::int32_t initialize(EventHandler) override { return 0; }
    void uninitialize() override {}
    std::int32_t addAccount(const Account&) override { return mNext++; }
    std::int32_t registerAccount(std::int32_t) override { return 0; }
    void removeAccount(std::int32_t) override {}

private:
    std::int32_t mNext = 1;
};

} // namespace

std::unique_ptr<SipLibrary> makeAbsentSipLibrary()
{
    return std::make_unique<AbsentSipLibrary>();
}

} // namespace Vantrel::callqueue
