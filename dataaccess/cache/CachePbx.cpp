#include "dataaccess/cache/CacheOps.hpp"

#include <algorithm>
#include <iostream>

namespace Vantrel {
namespace {

template <class R>
void extensionAuth(HashFields& f, R& r)
{
    f.at(0, r.ext_type).next(r.password).next(r.enabled);
}

/// Fields 1 to 10 of a binding; field 0 (the address-of-record) is bound by the caller.
template <class R>
void regInfoRest(HashFields& f, R& r)
{
    f.at(1, r.contact).next(r.expires).next(r.update_age).next(r.received_from).next(r.public_address);
    f.next(r.path).next(r.instance).next(r.reg_id).next(r.flag_9).next(r.flag_10);
}

} // namespace

std::string Cache::regInfoKey(const std::string& aor, const std::string& contact)
{
    // Joined as they are: the key is only rebuilt from the same texts or taken from a walk.
    return "reginfo@" + aor + "@" + contact;
}

int Cache::setExtensionAuth(const std::string& tenant, const std::string& number, const ExtensionAuthRecord& record)
{
    return writeRecord(keys::credentials(tenant, number), record, &extensionAuth<const ExtensionAuthRecord>);
}

int Cache::getExtensionAuth(const std::string& tenant, const std::string& number, ExtensionAuthRecord& out)
{
    return readKeyed(keys::credentials(tenant, number), out, &ExtensionAuthRecord::ext_id, number,
                     &extensionAuth<ExtensionAuthRecord>);
}

Cache::CallRecordCodes Cache::getCallRecords(const std::string& tenant, const std::string& callee,
                                             const std::string& caller, ExtensionRecord& extension,
                                             ExtensionAuthRecord& callerCredentials, PrivateUsage& usage)
{
    // Copies are filled, so that a record not cached leaves the caller's untouched.
    ExtensionRecord calleeRecord = extension;
    calleeRecord.number = callee;
    ExtensionAuthRecord credentials = callerCredentials;
    credentials.ext_id = caller;
    PrivateUsage counters = usage;
    HashFields extensionFields;
    HashFields credentialFields;
    HashFields usageFields;
    fields::extension<ExtensionRecord>(extensionFields, calleeRecord);
    extensionAuth(credentialFields, credentials);
    keys::bindCounters(usageFields, counters, keys::kPrivateCounters);
    CallRecordCodes codes;
    const int rc = run([&](rediscpp::Connection& connection) {
        std::vector<rediscpp::Command> commands;
        commands.push_back(hashRead(keys::extension(tenant, callee), extensionFields));
        commands.push_back(hashRead(keys::privateUsageKey(tenant), usageFields));
        if (!caller.empty())
            commands.push_back(hashRead(keys::credentials(tenant, caller), credentialFields));
        const auto replies = connection.executeAll(commands);
        if (replies.size() != commands.size())
            return false;
        codes.extension = takeHash(replies[0], extensionFields) ? kOk : kError;
        codes.usage = takeHash(replies[1], usageFields) ? kOk : kError;
        if (!caller.empty())
            codes.callerCredentials = takeHash(replies[2], credentialFields) ? kOk : kError;
        return true;
    });
    if (rc != kOk)
        return {};
    if (codes.extension == kOk)
        extension = std::move(calleeRecord);
    if (codes.callerCredentials == kOk)
        callerCredentials = std::move(credentials);
    if (codes.usage == kOk)
        usage = std::move(counters);
    return codes;
}

int Cache::getExtensionAuths(const std::vector<std::pair<std::string, std::string>>& numbers,
                             std::vector<std::optional<ExtensionAuthRecord>>& out)
{
    if (numbers.empty()) {
        out.clear();
        return kOk;
    }
    ExtensionAuthRecord row;
    HashFields fields;
    extensionAuth(fields, row);
    std::vector<rediscpp::Command> commands;
    commands.reserve(numbers.size());
    for (const auto& [tenant, number] : numbers) {
        rediscpp::Command command("HMGET");
        command.arg(keys::credentials(tenant, number));
        fields.appendNames(command);
        commands.push_back(std::move(command));
    }
    std::vector<std::optional<ExtensionAuthRecord>> rows(numbers.size());
    const int rc = run([&](rediscpp::Connection& connection) {
        const auto replies = connection.executeAll(commands);
        if (replies.size() != numbers.size())
            return false;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const auto& reply = replies[i];
            if (!reply.isArray() || reply.size() != fields.size())
                return false;
            if (reply.nonNilCount() != fields.size())
                continue;
            row = ExtensionAuthRecord{};
            row.ext_id = numbers[i].second;
            fields.assign(reply);
            rows[i] = row;
        }
        return true;
    });
    if (rc == kOk)
        out = std::move(rows);
    return rc;
}

int Cache::removeAcl(const std::string& addrOrPeerName)
{
    return removeKeys({"acl:" + addrOrPeerName});
}

namespace {

/// HSET of the fields and EXPIREAT in one script: sent as two commands, a connection lost
/// between them left a binding that never expired. A script is not undone when a later
/// command in it fails, so the expiry is checked before anything is written: one EXPIREAT
/// would refuse (not a number, or past what it can hold in milliseconds) writes nothing
/// and answers 0. Its reply is 1 when written.
rediscpp::Command regInfoCommand(const std::string& key, const RegInfo& record)
{
    HashFields fields;
    fields.at(0, record.aor);
    regInfoRest(fields, record);
    static constexpr const char* kScript =
        "if not string.match(ARGV[1], '^%d+$') or #ARGV[1] > 15 then return 0 end "
        "redis.call('HSET', KEYS[1], unpack(ARGV, 2)) "
        "return redis.call('EXPIREAT', KEYS[1], ARGV[1])";
    rediscpp::Command command("EVAL");
    command.arg(kScript).arg(std::uint64_t{1}).arg(key).arg(record.expires);
    fields.appendPairs(command);
    return command;
}

bool regInfoWritten(const rediscpp::Reply& reply)
{
    return reply.isInteger() && reply.integer() == 1;
}

} // namespace

int Cache::writeRegInfo(const std::string& key, const RegInfo& record)
{
    return run([&](rediscpp::Connection& connection) {
        return regInfoWritten(connection.execute(regInfoCommand(key, record)));
    });
}

int Cache::setRegInfos(const std::vector<RegInfo>& records)
{
    if (records.empty())
        return kOk;
    std::vector<rediscpp::Command> commands;
    commands.reserve(records.size());
    for (const auto& record : records)
        commands.push_back(regInfoCommand(regInfoKey(record.aor, record.contact), record));
    return run([&](rediscpp::Connection& connection) {
        const auto replies = connection.executeAll(commands);
        return std::all_of(replies.begin(), replies.end(), regInfoWritten);
    });
}

int Cache::setRegInfo(const RegInfo& record)
{
    return writeRegInfo(regInfoKey(record.aor, record.contact), record);
}

int Cache::updateRegInfo(const std::string& aor, const std::string& contact, const RegInfo& record)
{
    return writeRegInfo(regInfoKey(aor, contact), record);
}

int Cache::getRegInfo(const std::string& aor, const std::string& contact, RegInfo& out)
{
    std::string ignored;
    return readRecord(regInfoKey(aor, contact), out, [&](HashFields& fields, RegInfo& record) {
        record.aor = aor;
        fields.at(0, ignored);
        regInfoRest(fields, record);
    });
}

int Cache::getRegInfoByKey(const std::string& key, RegInfo& out)
{
    return readRecord(key, out, [](HashFields& fields, RegInfo& record) {
        fields.at(0, record.aor);
        regInfoRest(fields, record);
    });
}

int Cache::listRegInfo(std::vector<RegInfo>& out)
{
    // A walk cut short would pass for a store holding fewer bindings: the registrar would
    // restore only part of them and count that a success.
    std::vector<std::string> found;
    if (keys::collectAll(*this, "reginfo@*", found) != kOk)
        return kError;
    try {
        for (const auto& key : found) {
            RegInfo record;
            // A binding that expired between the walk and the read is simply missing.
            if (getRegInfoByKey(key, record) == kOk)
                out.push_back(std::move(record));
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return kError;
    }
    return kOk;
}

} // namespace Vantrel
