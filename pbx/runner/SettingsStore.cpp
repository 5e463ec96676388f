#include "pbx/runner/SettingsStore.hpp"

#include "common/log/Logger.hpp"
#include "dataaccess/dao/DAO.hpp"

namespace VantPBX {

SettingsStore::SettingsStore() : mCurrent(std::make_shared<const Vantrel::PbxSettings>()) {}

SettingsLoad SettingsStore::readFresh(Vantrel::DAO& dao, Vantrel::PbxSettings& fresh) const
{
    SettingsLoad load;
    load.result = static_cast<SettingsLoadResult>(static_cast<int>(dao.getSystemSettings(fresh, &load.notNumbers)));
    for (const auto& key : load.notNumbers)
        VT_LOG_WARN << "PBXRunner: setting " << key << " is not a number; it keeps its value";
    return load;
}

SettingsLoad SettingsStore::loadAtStart(Vantrel::DAO& dao)
{
    Vantrel::PbxSettings fresh;
    SettingsLoad load = readFresh(dao, fresh);
    publish(std::move(fresh));
    return load;
}

SettingsLoad SettingsStore::reload(Vantrel::DAO& dao)
{
    Vantrel::PbxSettings fresh;
    SettingsLoad load = readFresh(dao, fresh);
    if (load.result == SettingsLoadResult::Ok)
        publish(std::move(fresh));
    return load;
}

void SettingsStore::publish(Vantrel::PbxSettings settings)
{
    mCurrent.store(std::make_shared<const Vantrel::PbxSettings>(std::move(settings)), std::memory_order_release);
}

} // namespace VantPBX
