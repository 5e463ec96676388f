#include "common/dump/Dump.hpp"

#include "platform/CrashHandler.hpp"

namespace Vantrel {

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wide : text) {
        auto c = static_cast<char32_t>(wide);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

DumpImpl::DumpImpl(const DumpParameters& parameters) : mParameters(parameters)
{
    platform::CrashHandlerConfig config;
    config.dumpFolder = toUtf8(parameters.dumpFolder);
    config.appName = toUtf8(parameters.appName);
    config.appVersion = toUtf8(parameters.appVersion);
    config.handlerTypes = static_cast<unsigned>(parameters.handlerTypes) & platform::kCrashAll;
    config.callback = &DumpImpl::onMinidumpWritten;
    mInstalled = config.handlerTypes != 0 && platform::installCrashHandler(config);
}

DumpImpl::~DumpImpl()
{
    if (mInstalled) {
        platform::removeCrashHandler();
    }
}

bool DumpImpl::onMinidumpWritten(const char* folder, const char* id, bool succeeded)
{
    return platform::printDumpOutcome(folder, id, succeeded);
}

std::unique_ptr<DumpImpl> Dump::makeImpl(const DumpParameters& parameters)
{
    return std::make_unique<DumpImpl>(parameters);
}

void Dump::init(const DumpParameters& parameters)
{
    // The old handler goes first, so that it does not restore itself over the new one.
    mImpl.reset();
    mImpl = makeImpl(parameters);
}

} // namespace Vantrel
