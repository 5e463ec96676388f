#include "restgateway/netlib/Resource.hpp"

#include <boost/algorithm/string/case_conv.hpp>

namespace netlib {

void Resource::setMethodHandler(const std::string& method, Handler handler)
{
    mMethodHandlers.emplace(boost::algorithm::to_upper_copy(method), std::move(handler));
}

Handler Resource::getMethodHandler(const std::string& method) const
{
    const Handler* handler = findMethodHandler(method);
    return handler ? *handler : Handler{};
}

const Handler* Resource::findMethodHandler(const std::string& method) const
{
    auto it = mMethodHandlers.find(method);
    return it == mMethodHandlers.end() ? nullptr : &it->second;
}

} // namespace netlib
