#include "common/util/testing/TestServices.hpp"

#include "common/util/testing/ShellCommand.hpp"

#include <cstdlib>
#include <utility>

namespace Vantrel::test {

bool controlTestService(const std::string& action)
{
    const char* script = std::getenv("VT_TESTSVC");
    if (script == nullptr || *script == '\0')
        return false;
    return runCommand(std::string(script) + " " + action + " >/dev/null 2>&1", nullptr, std::chrono::seconds(120)) ==
           0;
}

TestServiceStopped::TestServiceStopped(std::string server) : mServer(std::move(server))
{
    mStopped = controlTestService(mServer + "-stop");
}

TestServiceStopped::~TestServiceStopped() { (void)restart(); }

bool TestServiceStopped::restart()
{
    if (!mStopped)
        return true;
    mStopped = !controlTestService(mServer + "-start");
    return !mStopped;
}

} // namespace Vantrel::test
