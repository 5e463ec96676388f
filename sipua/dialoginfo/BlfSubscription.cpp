#include "sipua/dialoginfo/BlfSubscription.hpp"

#include "common/log/Logger.hpp"
#include "sip/util/Text.hpp"

#include <algorithm>

namespace Vantrel {

std::string_view toString(BlfResult result) noexcept
{
    switch (result) {
    case BlfResult::Accepted: return "Accepted";
    case BlfResult::VersionNotNext: return "VersionNotNext";
    case BlfResult::Malformed: return "Malformed";
    }
    return "Unknown";
}

namespace {

constexpr std::string_view kTerminated = "terminated";

auto sameId(std::string_view id)
{
    return [id](const sip::DialogInfoDialog& d) { return sip::iequals(d.id, id); };
}

} // namespace

void BlfSubscription::updateDialog(VantDialogInfo& record, const sip::DialogInfoDialog& dialog)
{
    removeDialog(record, dialog.id);
    record.dialogs.push_back(dialog);
}

void BlfSubscription::removeDialog(VantDialogInfo& record, std::string_view dialogId)
{
    const auto it = std::find_if(record.dialogs.begin(), record.dialogs.end(), sameId(dialogId));
    if (it != record.dialogs.end())
        record.dialogs.erase(it);
}

BlfResult BlfSubscription::apply(const sip::DialogInfoContents& document, std::vector<sip::DialogInfoDialog>& report)
{
    report.clear();
    auto it = mEntities.find(document.entity);
    if (it == mEntities.end()) {
        it = mEntities.emplace(document.entity, VantDialogInfo{}).first;
        it->second.entity = document.entity;
    } else {
        VantDialogInfo& held = it->second;
        const std::uint32_t next = held.version + 1;
        // Serial-number order (RFC 1982) so that a version after the highest one is newer.
        const bool later = static_cast<std::int32_t>(document.version - held.version) > 0;
        const bool takeFull = document.state == "full" && later;
        if (document.version != next && !takeFull) {
            VT_LOG_WARN << "processDialogInfoEvent: version in notify (" << document.version
                        << ") is not one greater than last version received (" << held.version << ")";
            return BlfResult::VersionNotNext;
        }
        if (document.state == "full") {
            for (const sip::DialogInfoDialog& gone : held.dialogs) {
                const bool listed = std::any_of(document.dialogs.begin(), document.dialogs.end(), sameId(gone.id));
                if (!listed) {
                    report.push_back(gone);
                    report.back().state = kTerminated;
                }
            }
            held.dialogs.clear();
        }
    }
    VantDialogInfo& record = it->second;
    record.version = document.version;
    for (const sip::DialogInfoDialog& dialog : document.dialogs) {
        report.push_back(dialog);
        if (dialog.state == kTerminated)
            removeDialog(record, dialog.id);
        else
            updateDialog(record, dialog);
    }
    return BlfResult::Accepted;
}

BlfResult BlfSubscription::applyBody(std::string_view body, std::vector<sip::DialogInfoDialog>& report)
{
    report.clear();
    sip::DialogInfoContents document;
    if (!sip::DialogInfoContents::parse(body, document))
        return BlfResult::Malformed;
    return apply(document, report);
}

void BlfSubscription::forget(std::string_view entity)
{
    const auto it = mEntities.find(entity);
    if (it != mEntities.end())
        mEntities.erase(it);
}

const sip::DialogInfoDialog* BlfSubscription::findDialog(std::string_view dialogId) const
{
    for (const auto& [entity, record] : mEntities) {
        const auto it = std::find_if(record.dialogs.begin(), record.dialogs.end(), sameId(dialogId));
        if (it != record.dialogs.end())
            return &*it;
    }
    return nullptr;
}

const VantDialogInfo* BlfSubscription::find(std::string_view entity) const
{
    const auto it = mEntities.find(entity);
    return it == mEntities.end() ? nullptr : &it->second;
}

} // namespace Vantrel
