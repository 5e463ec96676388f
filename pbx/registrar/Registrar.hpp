#pragma once

#include "sip/dum/RegistrationHandlers.hpp"

namespace VantPBX {

class InMemoryRegistrationDb;
class StatsCache;

/// The dialog layer's server-registration handler. The layer has authenticated the
/// REGISTER (the digest user is the To user, so a phone binds only its own address of
/// record) and updated the store; the registrar accepts with the bindings and keeps the
/// statistics: a registration or refresh records the user agent ("Unknown" without one),
/// the entry goes once the address has no live binding left on any port.
/// Thread: dialog layer.
class Registrar final : public sip::ServerRegistrationHandler {
public:
    Registrar(StatsCache& stats, InMemoryRegistrationDb& db) : mStats(stats), mDb(db) {}

    void onRefresh(sip::ServerRegistrationHandle handle, const sip::SipMessage& request) override;
    void onRemove(sip::ServerRegistrationHandle handle, const sip::SipMessage& request) override;
    void onRemoveAll(sip::ServerRegistrationHandle handle, const sip::SipMessage& request) override;
    void onAdd(sip::ServerRegistrationHandle handle, const sip::SipMessage& request) override;
    void onQuery(sip::ServerRegistrationHandle handle, const sip::SipMessage& request) override;

private:
    void recordAgent(const sip::SipMessage& request);
    void forgetWhenGone(const sip::SipMessage& request);

    StatsCache& mStats;
    InMemoryRegistrationDb& mDb;
};

} // namespace VantPBX
