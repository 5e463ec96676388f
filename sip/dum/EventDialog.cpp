#include "sip/dum/EventDialog.hpp"

#include "sip/dum/ClientPagerMessage.hpp"
#include "sip/dum/ClientSubscription.hpp"
#include "sip/dum/Dialog.hpp"
#include "sip/dum/DialogSet.hpp"
#include "sip/dum/DialogUsageManager.hpp"
#include "sip/dum/InviteSession.hpp"
#include "sip/dum/ServerSubscription.hpp"

#include <algorithm>

namespace sip {

namespace {

template <class T>
void detach(Dialog& dialog, std::vector<std::shared_ptr<T>>& list, const T& usage)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& u) { return u.get() == &usage; });
    if (it == list.end())
        return;
    DialogUsageManager& dum = dialog.dialogSet().dum();
    dum.retire(*it);   // the usage may be on the call stack
    list.erase(it);
    if (!hasEventUsages(dialog) && (!dialog.inviteSession || dialog.inviteSession->isTerminated()))
        dialog.dialogSet().removeDialog(dialog);
}

} // namespace

bool hasEventUsages(const Dialog& dialog)
{
    return !dialog.serverSubscriptions.empty() || !dialog.clientSubscriptions.empty();
}

void detachServerSubscription(Dialog& dialog, const ServerSubscription& subscription)
{
    detach(dialog, dialog.serverSubscriptions, subscription);
}

void detachClientSubscription(Dialog& dialog, const ClientSubscription& subscription)
{
    detach(dialog, dialog.clientSubscriptions, subscription);
}

void endEventUsages(DialogSet& set)
{
    if (auto pending = set.pendingSubscription)
        pending->end();
    if (auto pager = set.pagerMessage)
        pager->abandon(503);
    for (const auto& dialog : std::vector<std::shared_ptr<Dialog>>(set.dialogs())) {
        for (const auto& s : std::vector<std::shared_ptr<ServerSubscription>>(dialog->serverSubscriptions))
            s->end(SubscriptionEndReason::Deactivated);
        for (const auto& c : std::vector<std::shared_ptr<ClientSubscription>>(dialog->clientSubscriptions))
            c->end();
    }
}

} // namespace sip
