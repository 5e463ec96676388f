#include "tests/gateway/ServerProgram.hpp"

#include "common/util/testing/FreePort.hpp"
#include "tests/gateway/GatewayWorld.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>

namespace Vantrel::e2e {

namespace fs = std::filesystem;

ServerProgram::ServerProgram(GatewayWorld& world, const std::string& folderPrefix, const std::string& program,
                             const std::string& installedName)
    : mFolder(folderPrefix), mName(installedName)
{
    fs::create_directories(bin());
    for (const char* file : {"server.crt", "server.key"}) {
        fs::copy_file(world.identity.folder.path() / file, bin() / file);
        ::chmod((bin() / file).c_str(), 0600);
    }
    mPort = test::freeTcpPort();
    mProcess = std::make_unique<test::ServiceProgramProcess>(bin(), program, installedName);
}

std::string joinedFiles(const std::filesystem::path& folder)
{
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream file(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

std::string lastLines(const std::string& text, std::size_t lines)
{
    if (lines == 0)
        return {};
    // A final newline ends the last line; it does not start another.
    std::size_t start = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    for (std::size_t seen = 0; seen < lines; ++seen) {
        if (start == 0)
            return text;
        const auto newline = text.rfind('\n', start - 1);
        if (newline == std::string::npos)
            return text;
        start = newline;
    }
    return text.substr(start + 1);
}

ServerProgram::~ServerProgram()
{
    if (mProcess->running()) {
        EXPECT_EQ(mProcess->stop(), 0) << mProcess->consoleOutput();
    }
}

void ServerProgram::writeSystemIni(const std::string& text) const
{
    std::ofstream(bin() / "system.ini") << text;
}

bool ServerProgram::start(std::string& why)
{
    if (!mProcess->start() || !mProcess->waitListening(mPort, std::chrono::seconds(30))) {
        why = mName + " did not come up:\n" + mProcess->consoleOutput();
        return false;
    }
    return true;
}

} // namespace Vantrel::e2e
