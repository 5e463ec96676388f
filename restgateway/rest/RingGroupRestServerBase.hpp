#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"
#include "restgateway/rest/CallFeatureServices.hpp"

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel {

struct RingGroupRecord;

/// The ring-group routes of a tenant: list (account or extension token), show,
/// create, update and destroy. Every change is stored first, then announced to
/// the PBX fire-and-forget; the answer never waits for the PBX. Destroy removes
/// only a number that is a ring group of the caller's tenant (2050001 for any
/// other number), and the usage counter moves only on a real change.
/// Thread: handlers run on any HTTP thread; create and destroy hold mWrites so
/// that the limit check and the write that raises the counter are one step.
/// Owns nothing but the lock; the services are the process's.
class RingGroupRestServerBase final : public RestServerBase {
public:
    RingGroupRestServerBase();
    explicit RingGroupRestServerBase(CallFeatureServices services);
    ~RingGroupRestServerBase() override;

    void registerRoutes(RestServer& server) override;

    void onList(const SessionPtr& session);
    void onShow(const SessionPtr& session);
    void onCreate(const SessionPtr& session);
    void onUpdate(const SessionPtr& session);
    void onDestroy(const SessionPtr& session);

private:
    void sendCreate(const std::string& tenant, const RingGroupRecord& group, const std::vector<std::string>& members);

    CallFeatureServices mServices;
    std::mutex mWrites;
};

/// "members": a non-empty array of strings; anything else answers 1040001.
[[nodiscard]] bool readMemberList(const SessionPtr& session, const rapidjson::Value& body, const char* name,
                                  std::vector<std::string>& out);
/// True when no member is one of `own`, the numbers of the `kind` being written;
/// otherwise 1040001 naming the member: a group or queue must not ring itself. The
/// store splits a member text at ';', so each part of it counts.
[[nodiscard]] bool membersExcludeOwn(const SessionPtr& session, const std::vector<std::string>& members,
                                     std::initializer_list<std::string_view> own, std::string_view kind);

} // namespace Vantrel
