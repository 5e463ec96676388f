/*
 * Keeps a tenant's extensions, extension groups and ring groups in Redis, with one hash per record
 * and the member lists under keys of their own. A record's summary is read from the same hash as
 * the full record, so one write serves both. Lookups from an extension to its groups go through a
 * single hash per tenant, whose values are packed texts written and parsed here. Since its entries
 * can name any group, removing a group or its member list drops that whole hash. Removing a record
 * leaves its member list in place, which takes a call of its own.
 */
#include "dataaccess/cache/CacheOps.hpp"

namespace Vantrel {
namespace {

std::string extensionKey(const std::string& tenant, const std::string& number)
{
    return keys::extension(tenant, number);
}
std::string extensionGroupKey(const std::string& tenant, const std::string& id)
{
    return keys::tenantKey(tenant, "extgrp@", id);
}
std::string extensionGroupMembersKey(const std::string& tenant, const std::string& id)
{
    return keys::tenantKey(tenant, "extgrp_ext@", id);
}
// One hash for the whole tenant, with the extension number as field and encodeGroups' text as
// value. Deleting this key therefore forgets the groups of every extension of the tenant at once.
std::string extensionGroupsOfKey(const std::string& tenant)
{
    return Cache::tenantKeyPrefix(tenant) + "ext_extgrps";
}
std::string ringGroupKey(const std::string& tenant, const std::string& number)
{
    return keys::tenantKey(tenant, "ringgrp@", number);
}
std::string ringGroupMembersKey(const std::string& tenant, const std::string& number)
{
    return keys::tenantKey(tenant, "ringgrp_ext@", number);
}

/// The cache read of extension list rows: the keys of the numbers, the summary fields,
/// and what takes each key's reply into its row (left empty unless every field is there).
/// Thread: the calling operation's only.
struct SummaryRead {
    // Keeps a reference to the wanted numbers, not a copy, so the caller's vector must outlive
    // this object and stay unchanged. keys[i] is built from numbers[i], and that shared index is
    // what later ties a reply to its row.
    SummaryRead(const std::string& tenant, const std::vector<std::string>& wanted) : numbers(wanted)
    {
        keys.reserve(numbers.size());
        for (const auto& number : numbers)
            keys.push_back(extensionKey(tenant, number));
        // Ties the fields to this object's own row, once for all replies. The name before :: is
        // looked up among namespaces and types only, so it means the namespace here and not the
        // member of the same name.
        fields::extensionSummary(fields, row);
    }
    // A copy's fields would still write into the row of the object it was copied from, so copying
    // is ruled out.
    SummaryRead(const SummaryRead&) = delete;
    SummaryRead& operator=(const SummaryRead&) = delete;

    // The returned function holds this object and the rows by reference, so both must outlive it.
    // The rows must already have one entry per number, because it assigns by index and never grows
    // the vector.
    [[nodiscard]] std::function<void(std::size_t, const rediscpp::Reply&)> into(
        std::vector<std::optional<ExtensionSummary>>& rows) const
    {
        return [this, &rows](std::size_t i, const rediscpp::Reply& reply) {
            // A single nil field is enough to leave the row empty: an extension is reported whole
            // or not at all, and the caller sees which ones are absent by their empty optionals.
            if (reply.nonNilCount() != fields.size())
                return;
            // The same row serves one reply after another. Resetting it first keeps a value of the
            // previous extension from showing up in this one.
            row = ExtensionSummary{};
            row.number = numbers[i];
            fields.assign(reply);
            rows[i] = row;
        };
    }

    const std::vector<std::string>& numbers;
    std::vector<std::string> keys;
    mutable ExtensionSummary row; // the fields write into it
    HashFields fields;
};

/// Splits at every ";": "a;;b" gives a, empty, b; "" gives one empty piece.
std::vector<std::string> splitList(const std::string& joined)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto end = joined.find(';', start);
        if (end == std::string::npos) {
            // Also reached after a trailing separator: for "a;" start is 2, the size of the text,
            // where substr is still valid and gives a last empty piece.
            pieces.push_back(joined.substr(start));
            return pieces;
        }
        pieces.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

// The field binding is one template for both directions: the const record type here for writing,
// the plain one in getExtension for reading. A field changed there changes for both.
int Cache::setExtension(const std::string& tenant, const ExtensionRecord& record)
{
    return writeRecord(extensionKey(tenant, record.number), record, fields::extension<const ExtensionRecord>);
}

int Cache::getExtensionSummary(const std::string& tenant, const std::string& number, ExtensionSummary& out)
{
    return readKeyed(extensionKey(tenant, number), out, &ExtensionSummary::number, number, fields::extensionSummary<ExtensionSummary>);
}

// Fills one entry per number, in the order asked for. The rows are collected aside, so out keeps
// its old content unless the read as a whole succeeds; a number without a complete hash is an
// empty entry, not a failure.
int Cache::getExtensionSummaries(const std::string& tenant, const std::vector<std::string>& numbers,
                                 std::vector<std::optional<ExtensionSummary>>& out)
{
    const SummaryRead read(tenant, numbers);
    std::vector<std::optional<ExtensionSummary>> rows(numbers.size());
    const int rc = readHashes(read.keys, read.fields, read.into(rows));
    if (rc == kOk)
        out = std::move(rows);
    return rc;
}

// Fetches the usage counters and the rows in one batch but reports them apart: usageResult speaks
// for the counters, the return value for the rows. Either may succeed without the other, so a
// caller has to check both before using usage or out.
int Cache::getUsageAndExtensionSummaries(const std::string& tenant, const std::vector<std::string>& numbers,
                                         PrivateUsage& usage, int& usageResult,
                                         std::vector<std::optional<ExtensionSummary>>& out)
{
    // Starts from the caller's values, and the counters are read into this copy, so a failed read
    // cannot leave usage half updated.
    PrivateUsage counted = usage;
    HashFields counters;
    keys::bindCounters(counters, counted, keys::kPrivateCounters);
    const SummaryRead read(tenant, numbers);
    std::vector<std::optional<ExtensionSummary>> rows(numbers.size());
    bool countersRead = false;
    const int rc = run([&](rediscpp::Connection& connection) {
        std::vector<rediscpp::Command> commands;
        // The counters go first, so they are replies[0] and the hashes start at index 1: with two
        // numbers, replies[1] and replies[2] belong to rows 0 and 1. The 1 passed to takeHashes
        // below depends on this order.
        commands.push_back(hashRead(keys::privateUsageKey(tenant), counters));
        appendHashReads(commands, read.keys, read.fields);
        const auto replies = connection.executeAll(commands);
        countersRead = takeHash(replies[0], counters);
        return takeHashes(replies, 1, read.keys.size(), read.fields, read.into(rows));
    });
    usageResult = countersRead ? kOk : kError;
    if (countersRead)
        usage = counted;
    if (rc == kOk)
        out = std::move(rows);
    return rc;
}

int Cache::getExtension(const std::string& tenant, const std::string& number, ExtensionRecord& out)
{
    return readKeyed(extensionKey(tenant, number), out, &ExtensionRecord::number, number, fields::extension<ExtensionRecord>);
}

// Appends to out without clearing it, the active greeting first and flagged true, then the others
// in stored order. Nothing is appended when the hash cannot be read.
int Cache::getExtensionGreetings(const std::string& tenant, const std::string& number, std::vector<GreetingEntry>& out)
{
    std::string active;
    std::string joined;
    HashFields f;
    f.at(39, active).next(joined);
    const int rc = readHash(extensionKey(tenant, number), f);
    if (rc != kOk)
        return rc;
    out.push_back(GreetingEntry{active, true});
    // The active greeting is skipped in the list, as it was added above: active "b" with "a;b;c"
    // gives b, a, c.
    for (auto& piece : splitList(joined))
        if (piece != active)
            out.push_back(GreetingEntry{std::move(piece), false});
    return kOk;
}

// The credentials entry goes with the record. The extension's field in the tenant's groups hash
// stays until removeExtensionGroupsOf is called.
int Cache::removeExtension(const std::string& tenant, const std::string& number)
{
    return removeKeys({extensionKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::setExtensionGroup(const std::string& tenant, const ExtensionGroupRecord& record)
{
    return writeRecord(extensionGroupKey(tenant, record.id), record, fields::extensionGroup<const ExtensionGroupRecord>);
}

int Cache::getExtensionGroupSummary(const std::string& tenant, const std::string& id, ExtensionGroupSummary& out)
{
    // The group id comes from field "0", not from the argument.
    return readRecord(extensionGroupKey(tenant, id), out,
                      [](HashFields& f, ExtensionGroupSummary& r) { fields::extensionGroupSummary(f, r); });
}

int Cache::getExtensionGroup(const std::string& tenant, const std::string& id, ExtensionGroupRecord& out)
{
    return readRecord(extensionGroupKey(tenant, id), out,
                      [](HashFields& f, ExtensionGroupRecord& r) { fields::extensionGroup(f, r); });
}

// Which extensions were in the group is not looked up; dropping the tenant's whole groups hash
// covers them all, at the price of refilling the entries of the others.
int Cache::removeExtensionGroup(const std::string& tenant, const std::string& id)
{
    return removeKeys({extensionGroupKey(tenant, id), extensionGroupsOfKey(tenant)});
}

int Cache::addExtensionGroupMembers(const std::string& tenant, const std::string& id,
                                    const std::vector<std::string>& numbers)
{
    return addMembers(extensionGroupMembersKey(tenant, id), numbers);
}

int Cache::getExtensionGroupMembers(const std::string& tenant, const std::string& id, std::vector<std::string>& out)
{
    return getMembers(extensionGroupMembersKey(tenant, id), out);
}

int Cache::removeExtensionGroupMembers(const std::string& tenant, const std::string& id)
{
    return removeKeys({extensionGroupMembersKey(tenant, id), extensionGroupsOfKey(tenant)});
}

namespace {

// One extension's groups as one field: a group per record, its fields id, name and the
// three flags ('0'/'1'), split by the ASCII record and unit separators.
constexpr char kGroupEnd = '\x1e';
constexpr char kGroupField = '\x1f';

// Id "7", name "Sales" and flags on, off, on become 7, 0x1f, Sales, 0x1f, 101, 0x1e. Nothing is
// escaped, so ids and names must not contain either separator. No groups give an empty text, which
// is still a value worth storing.
std::string encodeGroups(const std::vector<ExtensionGroupSummary>& groups)
{
    std::string text;
    for (const auto& g : groups) {
        text += g.id;
        text += kGroupField;
        text += g.name;
        text += kGroupField;
        text += g.enableIntercom ? '1' : '0';
        text += g.enableExternal ? '1' : '0';
        text += g.enableConsoleAccess ? '1' : '0';
        text += kGroupEnd;
    }
    return text;
}

// Accepts the whole text or nothing: out is replaced only after the last record has parsed. An
// empty text is valid and means no groups.
bool decodeGroups(const std::string& text, std::vector<ExtensionGroupSummary>& out)
{
    std::vector<ExtensionGroupSummary> groups;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find(kGroupEnd, start);
        if (end == std::string::npos)
            return false;
        const std::string_view record(text.data() + start, end - start);
        const auto first = record.find(kGroupField);
        const auto second = first == std::string_view::npos ? first : record.find(kGroupField, first + 1);
        // Exactly three flag characters must follow the second separator, which also keeps the
        // reads below in range. In the record for "7" and "Sales" the separators are at 1 and 7
        // and the size is 11, that is 7 + 4.
        if (second == std::string_view::npos || record.size() != second + 4)
            return false;
        auto& g = groups.emplace_back();
        g.id = std::string(record.substr(0, first));
        g.name = std::string(record.substr(first + 1, second - first - 1));
        g.enableIntercom = record[second + 1] == '1';
        g.enableExternal = record[second + 2] == '1';
        g.enableConsoleAccess = record[second + 3] == '1';
        start = end + 1;
    }
    out = std::move(groups);
    return true;
}

} // namespace

// HSET answers with the number of fields it added, 0 when it replaces an existing one, so the
// reply's type is checked and not its value.
int Cache::setExtensionGroupsOf(const std::string& tenant, const std::string& number,
                                const std::vector<ExtensionGroupSummary>& groups)
{
    return run([&](rediscpp::Connection& connection) {
        return connection
            .execute(rediscpp::Command("HSET").arg(extensionGroupsOfKey(tenant)).arg(number).arg(encodeGroups(groups)))
            .isInteger();
    });
}

// An extension known to be in no group has an empty string stored and succeeds with an empty list.
// One with no entry gives nil and fails, so the two cases stay distinct.
int Cache::getExtensionGroupsOf(const std::string& tenant, const std::string& number,
                                std::vector<ExtensionGroupSummary>& out)
{
    return run([&](rediscpp::Connection& connection) {
        const auto reply = connection.execute(rediscpp::Command("HGET").arg(extensionGroupsOfKey(tenant)).arg(number));
        return reply.isString() && decodeGroups(reply.str(), out);
    });
}

// HDEL answers 0 when there was no such field, which counts as success too.
int Cache::removeExtensionGroupsOf(const std::string& tenant, const std::string& number)
{
    return run([&](rediscpp::Connection& connection) {
        return connection.execute(rediscpp::Command("HDEL").arg(extensionGroupsOfKey(tenant)).arg(number)).isInteger();
    });
}

int Cache::setRingGroup(const std::string& tenant, const RingGroupRecord& record)
{
    return writeRecord(ringGroupKey(tenant, record.number), record, fields::ringGroup<const RingGroupRecord>);
}

int Cache::getRingGroupSummary(const std::string& tenant, const std::string& number, RingGroupSummary& out)
{
    return readKeyed(ringGroupKey(tenant, number), out, &RingGroupSummary::number, number, fields::ringGroupSummary<RingGroupSummary>);
}

int Cache::getRingGroup(const std::string& tenant, const std::string& number, RingGroupRecord& out)
{
    return readKeyed(ringGroupKey(tenant, number), out, &RingGroupRecord::number, number, fields::ringGroup<RingGroupRecord>);
}

// Clears the credentials under the same key form as for an extension, so the number must not
// belong to both kinds at once.
int Cache::removeRingGroup(const std::string& tenant, const std::string& number)
{
    return removeKeys({ringGroupKey(tenant, number), keys::credentials(tenant, number)});
}

int Cache::addRingGroupMembers(const std::string& tenant, const std::string& number,
                               const std::vector<std::string>& numbers)
{
    return addMembers(ringGroupMembersKey(tenant, number), numbers);
}

int Cache::getRingGroupMembers(const std::string& tenant, const std::string& number, std::vector<std::string>& out)
{
    return getMembers(ringGroupMembersKey(tenant, number), out);
}

// Only one key to drop: unlike extension groups, ring groups have no hash here that leads from a
// member back to its groups.
int Cache::removeRingGroupMembers(const std::string& tenant, const std::string& number)
{
    return removeKeys({ringGroupMembersKey(tenant, number)});
}

} // namespace Vantrel
