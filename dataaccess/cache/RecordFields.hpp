#pragma once

// Field tables of the cached records: which member lives in which numbered
// hash field. Each function binds a record (const for writing, non-const for
// reading) so that one table serves both directions.

#include "dataaccess/cache/HashFields.hpp"
#include "dataaccess/records/Records.hpp"

namespace Vantrel::fields {

template <class R>
void confServer(HashFields& f, R& r)
{
    f.at(0, r.type).next(r.ipv4).next(r.ipv6).next(r.port).next(r.maxRooms).next(r.maxParticipants);
}

template <class R>
void mediaServerSummary(HashFields& f, R& r)
{
    f.at(0, r.type).next(r.enabled).next(r.ipv4).next(r.ipv6).next(r.port);
}

template <class R>
void mediaServer(HashFields& f, R& r)
{
    mediaServerSummary(f, r);
    f.next(r.maxConcurrent);
}

template <class R>
void transport(HashFields& f, R& r)
{
    f.at(0, r.tls_domain).next(r.private_key).next(r.private_key_pass).next(r.certificate);
    f.next(r.root_certificate).next(r.verification).next(r.status);
}

template <class R>
void officeHours(HashFields& f, R& h)
{
    f.next(h.mon_start).next(h.mon_end).next(h.tue_start).next(h.tue_end).next(h.wed_start).next(h.wed_end);
    f.next(h.thu_start).next(h.thu_end).next(h.fri_start).next(h.fri_end).next(h.sat_start).next(h.sat_end);
    f.next(h.sun_start).next(h.sun_end);
}

inline constexpr int kBalanceDigits = 5;

template <class R>
void extension(HashFields& f, R& r)
{
    f.at(0, r.password).next(r.accessPassword);
    auto& p = r.profile;
    f.next(p.firstName).next(p.lastName).next(p.gender).next(p.email).next(p.mobilePhone).next(p.workPhone);
    f.next(p.homePhone).next(p.twitter).next(p.facebook).next(p.linkedin).next(p.instagram).next(p.description);
    f.fixed(14, r.balance, kBalanceDigits);
    f.next(r.enabled).next(r.recordCalls).next(r.outboundCallNumber).next(r.officeHoursMode);
    officeHours(f, r.officeHours); // 19 .. 32
    auto& v = r.voicemail;
    f.next(v.enabled).next(v.promptLanguage).next(v.pinRequired).next(v.pin).next(v.playCallerId);
    f.next(v.dateTimeType).next(v.currentGreeting).next(v.greetings);
    f.next(r.forwardRules.noAnswerTime); // 41
    for (auto& entry : r.forwardRules.entries) // 42 .. 57, in presence-state order
        f.next(entry.action).next(entry.value);
}

template <class R>
void extensionSummary(HashFields& f, R& r)
{
    f.at(2, r.firstName).next(r.lastName).next(r.gender).next(r.email);
}

template <class R>
void extensionGroup(HashFields& f, R& r)
{
    f.at(0, r.id).next(r.name).next(r.description).next(r.enableIntercom).next(r.enableExternal);
    f.next(r.enableConsoleAccess);
}

template <class R>
void extensionGroupSummary(HashFields& f, R& r)
{
    f.at(0, r.id).next(r.name);
}

template <class R>
void ringGroup(HashFields& f, R& r)
{
    f.at(0, r.name).next(r.skipBusyMembers).next(r.ringTime).next(r.ringStrategy).next(r.destAction);
    f.next(r.destValue);
}

template <class R>
void ringGroupSummary(HashFields& f, R& r)
{
    f.at(0, r.name).at(2, r.ringTime).next(r.ringStrategy);
}

template <class R>
void callQueue(HashFields& f, R& r)
{
    f.at(0, r.name).next(r.password).next(r.ringGroupNumber).next(r.ringGroupName).next(r.skipBusyAgents);
    f.next(r.ringTime).next(r.ringStrategy).next(r.destAction).next(r.destValue).next(r.musicOnHold);
    f.next(r.enablePrompt).next(r.enableFullIntro).next(r.introPrompt).next(r.maxWaitTime).next(r.maxCaller);
    f.next(r.enablePlayPosition).next(r.playPositionInterval);
}

template <class R>
void callQueueSummary(HashFields& f, R& r)
{
    f.at(0, r.name).at(6, r.ringStrategy);
}

template <class R>
void inboundRule(HashFields& f, R& r)
{
    f.at(0, r.enabled).next(r.type).next(r.numberMask).next(r.providers).next(r.officeHoursAction);
    f.next(r.officeHoursValue).next(r.outsideHoursAction).next(r.outsideHoursValue);
}

template <class R>
void inboundRuleSummary(HashFields& f, R& r)
{
    f.at(0, r.enabled).next(r.type).next(r.numberMask).at(5, r.officeHoursValue).at(7, r.outsideHoursValue);
}

template <class R>
void outboundRule(HashFields& f, R& r)
{
    f.at(0, r.enabled).next(r.numberPrefix).next(r.numberLength).next(r.extWildcard).next(r.extGroups);
    f.next(r.routeProvider1).next(r.routeStripDigits1).next(r.routePrepend1);
    f.next(r.routeProvider2).next(r.routeStripDigits2).next(r.routePrepend2);
    f.next(r.routeProvider3).next(r.routeStripDigits3).next(r.routePrepend3);
}

template <class R>
void outboundRuleSummary(HashFields& f, R& r)
{
    f.at(0, r.enabled).next(r.numberPrefix).next(r.numberLength).next(r.extWildcard).next(r.extGroups);
    f.next(r.routeProvider1).at(8, r.routeProvider2).at(11, r.routeProvider3);
}

template <class R>
void provider(HashFields& f, R& r)
{
    f.at(0, r.name).next(r.authId).next(r.hostName).next(r.port).next(r.registerExpiry).next(r.password);
    f.next(r.maxConcurrentCalls).next(r.outboundServer).next(r.outboundServerPort).next(r.country);
    f.next(r.brand).next(r.website).next(r.requireRegister).next(r.inLan).next(r.global);
    for (auto& param : r.inboundParams) // 15 .. 20
        f.next(param);
    for (auto& param : r.outboundParams) // 21 .. 60
        f.next(param.variable).next(param.customValue);
}

template <class R>
void providerSummary(HashFields& f, R& r)
{
    f.at(0, r.name).next(r.authId).next(r.hostName).next(r.port).at(12, r.requireRegister).at(14, r.global);
}

template <class R>
void confRoom(HashFields& f, R& r)
{
    f.at(0, r.password).next(r.adminPin).next(r.roomPin).next(r.mode).next(r.maxAttendance).next(r.serverName);
    f.next(r.serverIpv4).next(r.serverIpv6).next(r.serverPort).next(r.layout).next(r.bitRate);
    f.next(r.frameRate).next(r.resolution).next(r.recording).next(r.language).next(r.subject);
}

template <class R>
void confRoomSummary(HashFields& f, R& r)
{
    f.at(1, r.adminPin).next(r.roomPin).next(r.mode).next(r.maxAttendance).next(r.serverName);
    f.next(r.serverIpv4).next(r.serverIpv6).next(r.serverPort).at(15, r.subject);
}

template <class R>
void ivr(HashFields& f, R& r)
{
    f.at(0, r.name).next(r.password);
}

template <class R>
void tariff(HashFields& f, R& r)
{
    f.at(1, r.description).next(r.inboundRate).next(r.outboundRate);
}

/// Fields 0 to 17 of the call detail hash (the list row).
template <class R>
void cdrSummary(HashFields& f, R& r)
{
    f.at(0, r.caller).next(r.callee).next(r.callerDomain).next(r.calleeDomain).next(r.callerType);
    f.next(r.calleeType).next(r.startTime).next(r.answerTime).next(r.endTime).next(r.duration);
    f.next(r.failCode).next(r.endReason).next(r.finalDest).next(r.ringTime).next(r.callPrefix);
    f.next(r.rate).next(r.cost).next(r.direction);
}

/// Fields 0 to 19; field 20, the number of targets, is bound by the caller.
template <class R>
void cdrDetail(HashFields& f, R& r)
{
    cdrSummary(f, r);
    f.next(r.trunkName).next(r.timeUnit);
}

template <class R>
void cdrTarget(HashFields& f, R& r)
{
    f.at(0, r.destination).next(r.status).next(r.addTime).next(r.answerTime).next(r.endTime);
    f.next(r.duration).next(r.failCode).next(r.endReason).next(r.ringTime);
}

template <class R>
void callReport(HashFields& f, R& r)
{
    f.at(0, r.id).next(r.name).next(r.type).next(r.argument);
}

template <class R>
void callReportSummary(HashFields& f, R& r)
{
    f.at(0, r.id).next(r.name).next(r.type);
}

} // namespace Vantrel::fields
