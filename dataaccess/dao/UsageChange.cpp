#include "dataaccess/dao/UsageChange.hpp"

#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {

UsageChange::UsageChange(DAO& dao, const std::string& tenant) : mDao(dao), mScope(tenant)
{
    (void)mDao.beginUsageChange(mScope, mToken);
}

UsageChange::UsageChange(DAO& dao) : UsageChange(dao, std::string()) {}

UsageChange::~UsageChange()
{
    if (!mEnded)
        (void)mDao.endUsageChange(mScope, mToken, 0, 0);
}

DaoResult UsageChange::count(std::uint32_t counter, std::int32_t delta)
{
    mEnded = true;
    return mDao.endUsageChange(mScope, mToken, counter, delta);
}

} // namespace Vantrel
