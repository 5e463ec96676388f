/*
 * Stores, reads and removes a tenant's call queues, inbound and outbound rules and providers, one
 * cache hash per record. The small key builders decide where a record lives, so a setter, its
 * readers and its remover meet only because they call the same builder. Setters bind a const
 * record to numbered fields and write them; getters bind the same layout to a copy, which replaces
 * the caller's record only after a successful read.
 */
#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

std::string callQueueKey(const std::string& tenant, const std::string& number)
{
    // Queue number 800 gives the tenant's prefix followed by "cq@800". Changing the kind text
    // would orphan the queues already cached.
    return keys::tenantKey(tenant, "cq@", number);
}
std::string inboundRuleKey(const std::string& tenant, const std::string& name)
{
    return keys::tenantKey(tenant, "inrule@", name);
}
std::string outboundRuleKey(const std::string& tenant, const std::string& name)
{
    return keys::tenantKey(tenant, "outrule@", name);
}
std::string providerKey(const std::string& tenant, const std::string& id)
{
    return keys::tenantKey(tenant, "provider@", id);
}

} // namespace

int Cache::setCallQueue(const std::string& tenant, const CallQueueRecord& record)
{
    // The key comes from the record itself, so saving a queue under a new number writes a second
    // hash and leaves the old one until it is removed.
    return writeRecord(callQueueKey(tenant, record.number), record, fields::callQueue<const CallQueueRecord>);
}

int Cache::getCallQueueSummary(const std::string& tenant, const std::string& number, CallQueueSummary& out)
{
    // The summary comes from the same hash as the full record, through a smaller binding. The
    // number is copied from the argument rather than read back.
    return readKeyed(callQueueKey(tenant, number), out, &CallQueueSummary::number, number, fields::callQueueSummary<CallQueueSummary>);
}

int Cache::getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out)
{
    return readKeyed(callQueueKey(tenant, number), out, &CallQueueRecord::number, number, fields::callQueue<CallQueueRecord>);
}

int Cache::removeCallQueue(const std::string& tenant, const std::string& number)
{
    // A queue's credentials share the key that setExtensionAuth uses for that number, so they go
    // together with the queue.
    return removeKeys({callQueueKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::setInboundRule(const std::string& tenant, const InboundRuleRecord& record)
{
    return writeRecord(inboundRuleKey(tenant, record.name), record, fields::inboundRule<const InboundRuleRecord>);
}

int Cache::getInboundRuleSummary(const std::string& tenant, const std::string& name, InboundRuleSummary& out)
{
    return readKeyed(inboundRuleKey(tenant, name), out, &InboundRuleSummary::name, name, fields::inboundRuleSummary<InboundRuleSummary>);
}

int Cache::getInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out)
{
    return readKeyed(inboundRuleKey(tenant, name), out, &InboundRuleRecord::name, name, fields::inboundRule<InboundRuleRecord>);
}

int Cache::removeInboundRule(const std::string& tenant, const std::string& name)
{
    return removeKeys({inboundRuleKey(tenant, name)});
}

int Cache::setOutboundRule(const std::string& tenant, const OutboundRuleRecord& record)
{
    return writeRecord(outboundRuleKey(tenant, record.name), record, fields::outboundRule<const OutboundRuleRecord>);
}

int Cache::getOutboundRuleSummary(const std::string& tenant, const std::string& name, OutboundRuleSummary& out)
{
    return readKeyed(outboundRuleKey(tenant, name), out, &OutboundRuleSummary::name, name, fields::outboundRuleSummary<OutboundRuleSummary>);
}

int Cache::getOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out)
{
    return readKeyed(outboundRuleKey(tenant, name), out, &OutboundRuleRecord::name, name, fields::outboundRule<OutboundRuleRecord>);
}

int Cache::removeOutboundRule(const std::string& tenant, const std::string& name)
{
    return removeKeys({outboundRuleKey(tenant, name)});
}

// Clears both rule kinds of one tenant, leaving its queues and providers in place.
int Cache::removeAllRules(const std::string& tenant)
{
    std::vector<std::string> found;
    for (const char* kind : {"inrule@*", "outrule@*"}) {
        // The star travels in the kind and the id is empty, giving a pattern such as the prefix
        // plus "inrule@*". Matches of both walks gather in one list, and a failed walk returns
        // before anything is deleted.
        if (keys::collectAll(*this, keys::tenantKey(tenant, kind, ""), found) != kOk)
            return kError;
    }
    return deleteAtomically(found, {});
}

int Cache::setProvider(const std::string& tenant, const ProviderRecord& record)
{
    return writeRecord(providerKey(tenant, record.id), record, fields::provider<const ProviderRecord>);
}

// Callers keep their old summary when the read fails, so the return code must be checked before
// using it.
int Cache::getProviderSummary(const std::string& tenant, const std::string& id, ProviderSummary& out)
{
    return readKeyed(providerKey(tenant, id), out, &ProviderSummary::id, id, fields::providerSummary<ProviderSummary>);
}

int Cache::getProvider(const std::string& tenant, const std::string& id, ProviderRecord& out)
{
    return readKeyed(providerKey(tenant, id), out, &ProviderRecord::id, id, fields::provider<ProviderRecord>);
}

int Cache::removeProvider(const std::string& tenant, const std::string& id)
{
    return removeKeys({providerKey(tenant, id)});
}

} // namespace Vantrel
