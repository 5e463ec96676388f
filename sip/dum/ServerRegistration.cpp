#include "sip/dum/ServerRegistration.hpp"

#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/RegistrationStore.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

namespace {

ServerRegistrationHandler& defaultHandler()
{
    static ServerRegistrationHandler handler;
    return handler;
}

enum class Change : unsigned char { None, Query, Add, Refresh, Remove, RemoveAll };

bool listsTag(const SipMessage& request, HeaderType type, std::string_view tag)
{
    std::vector<ParamValue> values;
    (void)request.all(type, values);
    return std::any_of(values.begin(), values.end(), [&](const ParamValue& v) { return iequals(v.value, tag); });
}

} // namespace

/// RFC 5626 section 6: a reg-id is honoured when we are the first hop (a single Via and
/// no Path) or the edge proxy marked its Path URI "ob"; otherwise a UA that supports
/// outbound gets 439 and one that does not keeps a binding without it.
ServerRegistration::Outbound ServerRegistration::outboundOf(const SipMessage& request,
                                                            const std::vector<NameAddr>& contacts)
{
    const bool asked = std::any_of(contacts.begin(), contacts.end(), [](const NameAddr& c) {
        return c.params.has("reg-id") && c.params.has("+sip.instance");
    });
    if (!asked)
        return Outbound::NotAsked;
    std::vector<NameAddr> path;
    (void)request.all(HeaderType::Path, path);
    bool edge = false;
    if (!path.empty())
        edge = path.front().uri.params.has("ob");
    else {
        std::vector<Via> vias;
        edge = request.all(HeaderType::Via, vias) && vias.size() == 1;
    }
    if (edge)
        return Outbound::Honoured;
    return listsTag(request, HeaderType::Supported, "outbound") ? Outbound::Refused : Outbound::Ignored;
}

namespace {

} // namespace

ServerRegistration::ServerRegistration(DialogUsageManager& dum, TransactionId id, SipMessage request, std::string aor)
    : mDum(dum), mId(id), mRequest(std::move(request)), mAor(std::move(aor))
{
}

void ServerRegistration::answer(SipMessage response)
{
    if (mAnswered)
        return;
    mAnswered = true;
    mDum.sendResponse(mId, std::move(response));
}

DumResult ServerRegistration::reject(int statusCode)
{
    if (mAnswered || statusCode < 300 || statusCode > 699)
        return DumResult::WrongState;
    answer(mDum.makeResponse(mRequest, statusCode, {}, mDum.makeTag()));
    return DumResult::Ok;
}

DumResult ServerRegistration::accept(int statusCode)
{
    if (mAnswered || statusCode < 200 || statusCode > 299)
        return DumResult::WrongState;
    SipMessage response = mDum.makeResponse(mRequest, statusCode, {}, mDum.makeTag());
    if (mOutbound) {
        // RFC 5626 section 6: the UA learns that its flow is kept, and how often to ping it.
        response.set(HeaderType::Require, "outbound");
        if (const std::uint32_t flowTimer = mDum.getMasterProfile()->serverRegistrationFlowTimer)
            response.set("Flow-Timer", std::to_string(flowTimer));
    }
    if (RegistrationStore* store = mDum.registrationStore()) {
        const auto now = mDum.clock().now();
        store->forEachContact(mAor, [&](const ContactInstanceRecord& record) {
            NameAddr contact = record.contact;
            const auto left =
                std::chrono::duration_cast<std::chrono::seconds>(record.regExpires - now + Millis(500)).count();
            contact.params.set("expires", std::to_string(std::max<std::int64_t>(left, 0)));
            response.add(HeaderType::Contact, contact.toString());
        });
    }
    answer(std::move(response));
    return DumResult::Ok;
}

void ServerRegistration::process()
{
    RegistrationStore* store = mDum.registrationStore();
    const MasterProfile& profile = *mDum.getMasterProfile();
    if (!store) {
        (void)reject(500);
        return;
    }
    // The AOR's bindings are read, checked and changed as one step (a restore or another
    // registrar thread may touch the same AOR).
    RegistrationStore::RecordLock record(*store, mAor);
    std::vector<NameAddr> contacts;
    if (!mRequest.all(HeaderType::Contact, contacts)) {
        answer(mDum.makeResponse(mRequest, 400, "Malformed Contact", mDum.makeTag()));
        return;
    }
    const Outbound outbound = outboundOf(mRequest, contacts);
    if (outbound == Outbound::Refused) {
        answer(mDum.makeResponse(mRequest, 439, "First Hop Lacks Outbound Support", mDum.makeTag()));
        return;
    }
    mOutbound = outbound == Outbound::Honoured;
    const Tuple source = mDum.requestSource(mId);
    std::uint64_t headerExpires = 0;
    const bool hasExpires = mRequest.number(HeaderType::Expires, 0xFFFFFFFFu, headerExpires);
    const CSeq* cseq = mRequest.cseq();
    const std::string callId(mRequest.callId());

    Change change = contacts.empty() ? Change::Query : Change::None;
    const bool star = std::any_of(contacts.begin(), contacts.end(), [](const NameAddr& c) { return c.star; });
    if (star) {
        // RFC 3261 section 10.3 step 6: "*" only alone and with Expires 0.
        if (contacts.size() != 1 || !hasExpires || headerExpires != 0) {
            answer(mDum.makeResponse(mRequest, 400, "Invalid use of Contact *", mDum.makeTag()));
            return;
        }
        for (const auto& existing : store->getContacts(mAor))
            if (existing.callId == callId && cseq && cseq->sequence <= existing.cseq) {
                answer(mDum.makeResponse(mRequest, 500, "Out of order", mDum.makeTag()));
                return;
            }
        store->removeAor(mAor);
        change = Change::RemoveAll;
    } else if (!contacts.empty()) {
        // Step 7: every expiry is checked before anything changes.
        struct Planned {
            ContactInstanceRecord record;
            std::uint64_t expires;
        };
        std::vector<Planned> plan;
        const auto now = mDum.clock().now();
        for (const auto& c : contacts) {
            std::uint64_t expires = hasExpires ? headerExpires : profile.serverRegistrationDefaultExpires;
            if (const std::string_view e = c.params.get("expires"); !e.empty()) {
                expires = 0;
                for (const char ch : e) {
                    if (ch < '0' || ch > '9' || expires > 0xFFFFFFFFull) {
                        answer(mDum.makeResponse(mRequest, 400, "Bad expires", mDum.makeTag()));
                        return;
                    }
                    expires = expires * 10 + static_cast<unsigned>(ch - '0');
                }
            }
            if (expires != 0 && expires < profile.serverRegistrationMinExpires) {
                SipMessage tooBrief = mDum.makeResponse(mRequest, 423, {}, mDum.makeTag());
                tooBrief.set(HeaderType::MinExpires, std::to_string(profile.serverRegistrationMinExpires));
                answer(std::move(tooBrief));
                return;
            }
            expires = std::min<std::uint64_t>(expires, profile.serverRegistrationMaxExpires);
            Planned p;
            p.expires = expires;
            p.record.contact = c;
            p.record.contact.params.remove("expires");
            p.record.callId = callId;
            p.record.cseq = cseq ? cseq->sequence : 0;
            p.record.instance = std::string(c.params.get("+sip.instance"));
            if (const std::string_view regId = c.params.get("reg-id"); !regId.empty() && mOutbound) {
                std::uint64_t value = 0;
                if (!parseUnsigned(regId, 0xFFFFFFFFu, value) || value == 0) {
                    answer(mDum.makeResponse(mRequest, 400, "Bad reg-id", mDum.makeTag()));
                    return;
                }
                p.record.regId = static_cast<std::uint32_t>(value);
                p.record.outbound = !p.record.instance.empty();
            }
            p.record.receivedFrom = source;
            (void)mRequest.all(HeaderType::Path, p.record.path);
            p.record.userAgent = std::string(mRequest.raw(HeaderType::UserAgent));
            p.record.lastUpdated = now;
            p.record.regExpires = now + std::chrono::seconds(expires);
            // Step 7: a binding from the same Call-ID with a CSeq not higher is a stale request.
            // Nothing has changed yet: the AOR's record lock keeps other registrars out.
            bool stale = false;
            store->forEachContact(mAor, [&](const ContactInstanceRecord& e) {
                stale = stale ||
                        (RegistrationStore::sameBinding(e, p.record) && e.callId == callId && p.record.cseq <= e.cseq);
            });
            if (stale) {
                answer(mDum.makeResponse(mRequest, 500, "Out of order", mDum.makeTag()));
                return;
            }
            plan.push_back(std::move(p));
        }
        bool added = false;
        bool refreshed = false;
        bool removed = false;
        // Step 6-7: the request binds all or nothing; what it changed is put back when a
        // binding does not fit.
        const ContactList before = store->getContacts(mAor);
        std::size_t applied = 0;
        const auto undo = [&] {
            for (std::size_t i = applied; i-- > 0;) {
                const auto old = std::find_if(before.begin(), before.end(), [&](const ContactInstanceRecord& e) {
                    return RegistrationStore::sameBinding(e, plan[i].record);
                });
                if (old == before.end())
                    store->removeContact(mAor, plan[i].record);
                else
                    (void)store->updateContact(mAor, *old);
            }
        };
        for (const auto& p : plan) {
            if (p.expires == 0) {
                store->removeContact(mAor, p.record);
                removed = true;
                ++applied;
                continue;
            }
            switch (store->updateContact(mAor, p.record)) {
            case RegistrationStore::UpdateStatus::Inserted: added = true; break;
            case RegistrationStore::UpdateStatus::Updated: refreshed = true; break;
            case RegistrationStore::UpdateStatus::Full: {
                undo();
                answer(mDum.makeResponse(mRequest, 503, "Too many bindings", mDum.makeTag()));
                return;
            }
            }
            ++applied;
        }
        change = added ? Change::Add : refreshed ? Change::Refresh : removed ? Change::Remove : Change::Query;
    }
    if (change != Change::Query)
        store->notify(mAor);

    record.unlock();
    ServerRegistrationHandler* h = mDum.serverRegistrationHandler();
    ServerRegistrationHandler& handler = h ? *h : defaultHandler();
    auto keep = shared_from_this();
    switch (change) {
    case Change::Add: handler.onAdd(getHandle(), mRequest); break;
    case Change::Refresh: handler.onRefresh(getHandle(), mRequest); break;
    case Change::Remove: handler.onRemove(getHandle(), mRequest); break;
    case Change::RemoveAll: handler.onRemoveAll(getHandle(), mRequest); break;
    default: handler.onQuery(getHandle(), mRequest); break;
    }
    if (!mAnswered)
        (void)accept();
}

} // namespace sip
