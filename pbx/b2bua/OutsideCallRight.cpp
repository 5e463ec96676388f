/*
 * Answers whether an extension holds a right that its groups can grant. Both public functions
 * share groupRight() and differ in the record flag they pass, as a pointer to member, and in the
 * log text.
 */
#include "pbx/b2bua/OutsideCallRight.hpp"

#include "common/log/Logger.hpp"

namespace VantPBX {

namespace {

/// Whether one of the extension's groups grants `granted` (an extension in no group has
/// every right); `what` names the right in the log.
OutsideRight groupRight(const ExtensionGroupReads& reads, const std::string& tenant, const std::string& number,
                        bool Vantrel::ExtensionGroupRecord::*granted, const char* what)
{
    // A reader that was not set counts as a failed read, so the right is refused.
    if (!reads.groupsOf || !reads.group)
        return OutsideRight::Failed;
    std::vector<Vantrel::ExtensionGroupSummary> groups;
    switch (reads.groupsOf(tenant, number, groups)) {
    case RecordRead::Found: break;
    case RecordRead::NotFound: return OutsideRight::Allowed;
    case RecordRead::Failed:
        VT_LOG_WARN << "B2BUA: the extension groups of " << number << " in " << tenant << " could not be read";
        return OutsideRight::Failed;
    }
    if (groups.empty())
        return OutsideRight::Allowed;
    for (const auto& summary : groups) {
        // A skipped group still counts as membership: if all are skipped, the result is Forbidden,
        // not the Allowed of an extension without groups.
        if (summary.id.empty() || summary.name.empty())
            continue;
        Vantrel::ExtensionGroupRecord group;
        switch (reads.group(tenant, summary.id, group)) {
        case RecordRead::Found:
            // The first grant ends the search, and later groups are not read. Order matters when a
            // read fails: a grant before the failure wins, one after it is not reached.
            if (group.*granted)
                return OutsideRight::Allowed;
            break;
        case RecordRead::NotFound: break;
        case RecordRead::Failed:
            VT_LOG_WARN << "B2BUA: extension group " << summary.id << " of " << tenant << " could not be read";
            return OutsideRight::Failed;
        }
    }
    VT_LOG_INFO << "B2BUA: extension " << number << " of " << tenant << " may not " << what;
    return OutsideRight::Forbidden;
}

} // namespace

OutsideRight mayCallExternal(const ExtensionGroupReads& reads, const std::string& tenant, const std::string& number)
{
    return groupRight(reads, tenant, number, &Vantrel::ExtensionGroupRecord::enableExternal, "call outside");
}

OutsideRight mayUseIntercom(const ExtensionGroupReads& reads, const std::string& tenant, const std::string& number)
{
    return groupRight(reads, tenant, number, &Vantrel::ExtensionGroupRecord::enableIntercom, "use the intercom");
}

} // namespace VantPBX
