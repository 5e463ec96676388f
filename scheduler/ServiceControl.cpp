#include "scheduler/ServiceControl.hpp"

#include "common/log/Logger.hpp"

#include <algorithm>

namespace Vantrel::maintain {

const std::vector<ManagedService>& restoreStopOrder()
{
    static const std::vector<ManagedService> order = {
        {"Virtual Receptionist Server", "VantVRServer"}, {"Voicemail Server", "VantVMServer"},
        {"Call Queue Server", "VantCQServer"},           {"Conference Server", "VantConfServer"},
        {"MOH Server", "VantMOHServer"},                 {"Vantrel Call Manager", "VantPBX"},
        {"Gateway Server", "VantAdminServer"},
    };
    return order;
}

const std::vector<ManagedService>& restoreStartOrder()
{
    static const std::vector<ManagedService> order = {
        {"Vantrel Call Manager", "VantPBX"},   {"MOH Server", "VantMOHServer"},
        {"Conference Server", "VantConfServer"}, {"Call Queue Server", "VantCQServer"},
        {"Voicemail Server", "VantVMServer"},  {"Virtual Receptionist Server", "VantVRServer"},
        {"Gateway Server", "VantAdminServer"},
    };
    return order;
}

ServiceControl::ServiceControl(platform::ServiceManager& manager) : mManager(manager) {}

ServiceStep ServiceControl::stopAll()
{
    for (const auto& service : restoreStopOrder()) {
        platform::ServiceInfo info;
        const auto queried = mManager.query(service.key, info);
        if (queried == platform::ServiceResult::NoSuchService || queried == platform::ServiceResult::BadName) {
            VT_LOG_INFO << "Restore: service " << service.displayName << " (" << service.key
                        << ") is not known here; skipped.";
            continue;
        }
        if (queried != platform::ServiceResult::Ok) {
            VT_LOG_ERROR << "Restore: service " << service.displayName << " cannot be queried: "
                         << platform::toString(queried);
            return ServiceStep::StopFailed;
        }
        if (info.state == platform::ServiceState::Stopped) {
            continue;
        }
        const auto result = mManager.stop(service.key);
        if (result == platform::ServiceResult::NotRunning) {
            continue;
        }
        if (result != platform::ServiceResult::Ok) {
            VT_LOG_ERROR << "Restore: service " << service.displayName << " did not stop: " << platform::toString(result);
            return ServiceStep::StopFailed;
        }
        mStopped.emplace_back(service.key);
        // A program that had to be killed at its stop timeout did not stop on request;
        // the restore does not go on over it.
        if (mManager.query(service.key, info) == platform::ServiceResult::Ok && info.lastExit == "signal 9") {
            VT_LOG_ERROR << "Restore: service " << service.displayName << " did not stop in time and was killed.";
            return ServiceStep::StopFailed;
        }
        VT_LOG_INFO << "Restore: service " << service.displayName << " stopped.";
    }
    return ServiceStep::Ok;
}

ServiceStep ServiceControl::startAgain()
{
    auto step = ServiceStep::Ok;
    for (const auto& service : restoreStartOrder()) {
        if (std::find(mStopped.begin(), mStopped.end(), service.key) == mStopped.end()) {
            continue;
        }
        const auto result = mManager.start(service.key);
        if (result != platform::ServiceResult::Ok) {
            VT_LOG_ERROR << "Restore: service " << service.displayName << " did not start: "
                         << platform::toString(result);
            step = ServiceStep::StartFailed;
        } else {
            VT_LOG_INFO << "Restore: service " << service.displayName << " started.";
        }
    }
    mStopped.clear();
    return step;
}

} // namespace Vantrel::maintain
