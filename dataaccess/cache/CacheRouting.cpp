#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

std::string callQueueKey(const std::string& tenant, const std::string& number)
{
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
    HashFields f;
    fields::callQueue(f, record);
    return writeHash(callQueueKey(tenant, record.number), f);
}

int Cache::getCallQueueSummary(const std::string& tenant, const std::string& number, CallQueueSummary& out)
{
    return readRecord(callQueueKey(tenant, number), out, [&](HashFields& f, CallQueueSummary& r) {
        r.number = number;
        fields::callQueueSummary(f, r);
    });
}

int Cache::getCallQueue(const std::string& tenant, const std::string& number, CallQueueRecord& out)
{
    return readRecord(callQueueKey(tenant, number), out, [&](HashFields& f, CallQueueRecord& r) {
        r.number = number;
        fields::callQueue(f, r);
    });
}

int Cache::removeCallQueue(const std::string& tenant, const std::string& number)
{
    return removeKeys({callQueueKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::setInboundRule(const std::string& tenant, const InboundRuleRecord& record)
{
    HashFields f;
    fields::inboundRule(f, record);
    return writeHash(inboundRuleKey(tenant, record.name), f);
}

int Cache::getInboundRuleSummary(const std::string& tenant, const std::string& name, InboundRuleSummary& out)
{
    return readRecord(inboundRuleKey(tenant, name), out, [&](HashFields& f, InboundRuleSummary& r) {
        r.name = name;
        fields::inboundRuleSummary(f, r);
    });
}

int Cache::getInboundRule(const std::string& tenant, const std::string& name, InboundRuleRecord& out)
{
    return readRecord(inboundRuleKey(tenant, name), out, [&](HashFields& f, InboundRuleRecord& r) {
        r.name = name;
        fields::inboundRule(f, r);
    });
}

int Cache::removeInboundRule(const std::string& tenant, const std::string& name)
{
    return removeKeys({inboundRuleKey(tenant, name)});
}

int Cache::setOutboundRule(const std::string& tenant, const OutboundRuleRecord& record)
{
    HashFields f;
    fields::outboundRule(f, record);
    return writeHash(outboundRuleKey(tenant, record.name), f);
}

int Cache::getOutboundRuleSummary(const std::string& tenant, const std::string& name, OutboundRuleSummary& out)
{
    return readRecord(outboundRuleKey(tenant, name), out, [&](HashFields& f, OutboundRuleSummary& r) {
        r.name = name;
        fields::outboundRuleSummary(f, r);
    });
}

int Cache::getOutboundRule(const std::string& tenant, const std::string& name, OutboundRuleRecord& out)
{
    return readRecord(outboundRuleKey(tenant, name), out, [&](HashFields& f, OutboundRuleRecord& r) {
        r.name = name;
        fields::outboundRule(f, r);
    });
}

int Cache::removeOutboundRule(const std::string& tenant, const std::string& name)
{
    return removeKeys({outboundRuleKey(tenant, name)});
}

int Cache::setProvider(const std::string& tenant, const ProviderRecord& record)
{
    HashFields f;
    fields::provider(f, record);
    return writeHash(providerKey(tenant, record.id), f);
}

int Cache::getProviderSummary(const std::string& tenant, const std::string& id, ProviderSummary& out)
{
    return readRecord(providerKey(tenant, id), out, [&](HashFields& f, ProviderSummary& r) {
        r.id = id;
        fields::providerSummary(f, r);
    });
}

int Cache::getProvider(const std::string& tenant, const std::string& id, ProviderRecord& out)
{
    return readRecord(providerKey(tenant, id), out, [&](HashFields& f, ProviderRecord& r) {
        r.id = id;
        fields::provider(f, r);
    });
}

int Cache::removeProvider(const std::string& tenant, const std::string& id)
{
    return removeKeys({providerKey(tenant, id)});
}

} // namespace Vantrel
