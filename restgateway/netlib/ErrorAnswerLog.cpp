#include "restgateway/netlib/ErrorAnswerLog.hpp"

#include "common/log/Logger.hpp"

namespace netlib {

ErrorAnswerLog& ErrorAnswerLog::instance()
{
    static ErrorAnswerLog log;
    return log;
}

std::string_view ErrorAnswerLog::withoutQuery(std::string_view target)
{
    return target.substr(0, target.find('?'));
}

std::string ErrorAnswerLog::line(int status, std::string_view target, std::string_view body)
{
    std::string out = "API request " + std::string(withoutQuery(target)) + " answered " + std::to_string(status) +
                      ", body: " + std::string(body.substr(0, kBodyPrefix));
    if (body.size() > kBodyPrefix)
        out += "...";
    out += " (logged once for this kind of answer)";
    return out;
}

bool ErrorAnswerLog::note(int status, std::string_view target, std::string_view body)
{
    std::string kind = std::to_string(status) + " " + std::string(body.substr(0, kBodyPrefix));
    {
        std::lock_guard lock(mMutex);
        if (mKinds.size() >= kMaxKinds || !mKinds.insert(std::move(kind)).second)
            return false;
    }
    VT_LOG_ERROR << line(status, target, body);
    return true;
}

} // namespace netlib
