/*
 * Answers each REGISTER callback with a 200 first and touches the statistics afterwards. Adds and
 * refreshes note the user agent under the To address; both kinds of removal ask the registration
 * database whether that address still has a binding before its entry is dropped. A query gets its
 * answer and changes no statistics.
 */
#include "pbx/registrar/Registrar.hpp"

#include "common/log/Logger.hpp"
#include "pbx/registrar/InMemoryRegistrationDb.hpp"
#include "pbx/stats/StatsCache.hpp"
#include "sip/dum/ServerRegistration.hpp"

namespace VantPBX {
namespace {

void acceptRequest(sip::ServerRegistrationHandle& handle)
{
    // An invalid handle gets no answer, and the result of accept is dropped, so the callers go on
    // to the statistics in either case.
    if (handle.isValid())
        (void)handle->accept(200);
}

} // namespace

void Registrar::recordAgent(const sip::SipMessage& request)
{
    const std::string_view agent = request.raw(sip::HeaderType::UserAgent);
    mStats.addRegistration(request.to().uri, agent.empty() ? std::string_view("Unknown") : agent);
}

void Registrar::forgetWhenGone(const sip::SipMessage& request)
{
    const sip::Uri aor = request.to().uri;
    // Removing one of two contacts, or a binding under one port while another port still has one,
    // leaves the entry standing.
    if (!mDb.isRegisteredOnAnyPort(aor))
        mStats.removeRegistration(aor);
}

void Registrar::onAdd(sip::ServerRegistrationHandle handle, const sip::SipMessage& request)
{
    VT_LOG_INFO << "Registrar::onAdd " << request.brief();
    acceptRequest(handle);
    recordAgent(request);
}

void Registrar::onRefresh(sip::ServerRegistrationHandle handle, const sip::SipMessage& request)
{
    VT_LOG_DEBUG << "Registrar::onRefresh " << request.brief();
    acceptRequest(handle);
    recordAgent(request);
}

void Registrar::onRemove(sip::ServerRegistrationHandle handle, const sip::SipMessage& request)
{
    VT_LOG_DEBUG << "Registrar::onRemove " << request.brief();
    acceptRequest(handle);
    forgetWhenGone(request);
}

void Registrar::onRemoveAll(sip::ServerRegistrationHandle handle, const sip::SipMessage& request)
{
    VT_LOG_DEBUG << "Registrar::onRemoveAll " << request.brief();
    acceptRequest(handle);
    forgetWhenGone(request);
}

void Registrar::onQuery(sip::ServerRegistrationHandle handle, const sip::SipMessage& request)
{
    (void)request;
    acceptRequest(handle);
}

} // namespace VantPBX
