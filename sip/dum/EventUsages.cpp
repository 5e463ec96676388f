#include "sip/dum/EventUsages.hpp"

#include "sip/dum/ServerSubscription.hpp"

#include <algorithm>

namespace sip {

ServerSubscriptionHandler* EventUsages::serverHandler(std::string_view event) const
{
    const auto it = serverHandlers.find(event);
    return it == serverHandlers.end() ? nullptr : it->second;
}

ClientSubscriptionHandler* EventUsages::clientHandler(std::string_view event) const
{
    const auto it = clientHandlers.find(event);
    return it == clientHandlers.end() ? nullptr : it->second;
}

std::string EventUsages::allowEvents() const
{
    std::string out;
    for (const auto& [event, handler] : serverHandlers)
        out += (out.empty() ? "" : ", ") + event;
    return out;
}

void EventUsages::add(const std::shared_ptr<ServerSubscription>& subscription)
{
    mByKey[subscription->getDocumentKey()].push_back(subscription);
    if (subscription->outOfDialog())
        mOutOfDialogByKey[subscription->getDocumentKey()].push_back(subscription);
}

namespace {

void removeFrom(std::map<std::string, std::vector<std::weak_ptr<ServerSubscription>>, std::less<>>& byKey,
                const ServerSubscription* subscription)
{
    const auto it = byKey.find(subscription->getDocumentKey());
    if (it == byKey.end())
        return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& weak) {
                                  const auto live = weak.lock();
                                  return !live || live.get() == subscription;
                              }),
               list.end());
    if (list.empty())
        byKey.erase(it);
}

} // namespace

void EventUsages::remove(const ServerSubscription* subscription)
{
    removeFrom(mByKey, subscription);
    removeFrom(mOutOfDialogByKey, subscription);
}

std::size_t EventUsages::countFor(const std::string& documentKey) const
{
    const auto it = mOutOfDialogByKey.find(documentKey);
    return it == mOutOfDialogByKey.end() ? 0 : it->second.size();
}

std::vector<std::shared_ptr<ServerSubscription>> EventUsages::find(std::string_view event,
                                                                   std::string_view documentKey) const
{
    std::vector<std::shared_ptr<ServerSubscription>> out;
    const auto it = mByKey.find(documentKey);
    if (it == mByKey.end())
        return out;
    for (const auto& weak : it->second)
        if (auto live = weak.lock(); live && !live->isTerminated() && (event.empty() || live->getEventType() == event))
            out.push_back(std::move(live));
    return out;
}

std::vector<std::shared_ptr<ServerSubscription>> EventUsages::all() const
{
    std::vector<std::shared_ptr<ServerSubscription>> out;
    for (const auto& [key, list] : mByKey)
        for (const auto& weak : list)
            if (auto live = weak.lock(); live && !live->isTerminated())
                out.push_back(std::move(live));
    return out;
}

} // namespace sip
