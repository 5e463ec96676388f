#include "sip/dum/RegistrationStore.hpp"

#include <algorithm>

namespace sip {

void RegistrationStore::addObserver(Observer* observer)
{
    std::lock_guard lock(mMutex);
    mObservers.push_back(observer);
}

void RegistrationStore::removeObserver(Observer* observer)
{
    std::lock_guard lock(mMutex);
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

bool RegistrationStore::sameBinding(const ContactInstanceRecord& a, const ContactInstanceRecord& b)
{
    // RFC 5626 section 6: with outbound the instance and reg-id name the binding (one
    // per flow), whatever the Contact URI.
    if (a.regId != 0 && b.regId != 0 && !a.instance.empty() && !b.instance.empty())
        return a.instance == b.instance && a.regId == b.regId;
    if (!a.instance.empty() && a.instance == b.instance && a.regId == b.regId)
        return true;
    return a.contact.uri.equals(b.contact.uri);
}

RegistrationStore::UpdateStatus RegistrationStore::updateContact(const std::string& aor,
                                                                 const ContactInstanceRecord& record)
{
    std::lock_guard lock(mMutex);
    ContactList& list = mAors[aor];
    for (auto& existing : list)
        if (sameBinding(existing, record)) {
            existing = record;
            return UpdateStatus::Updated;
        }
    const auto now = mClock.now();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.regExpires <= now; }),
               list.end());
    if (list.size() >= mMaxBindings)
        return UpdateStatus::Full;
    list.push_back(record);
    return UpdateStatus::Inserted;
}

void RegistrationStore::removeContact(const std::string& aor, const ContactInstanceRecord& record)
{
    std::lock_guard lock(mMutex);
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return sameBinding(r, record); }),
               list.end());
    if (list.empty())
        mAors.erase(it);
}

void RegistrationStore::removeAor(const std::string& aor)
{
    std::lock_guard lock(mMutex);
    mAors.erase(aor);
}

ContactList RegistrationStore::liveLocked(const std::string& aor)
{
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return {};
    const auto now = mClock.now();
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.regExpires <= now; }),
               list.end());
    ContactList live = list;
    if (list.empty())
        mAors.erase(it);
    return live;
}

ContactList RegistrationStore::getContacts(const std::string& aor)
{
    std::lock_guard lock(mMutex);
    return liveLocked(aor);
}

bool RegistrationStore::aorIsRegistered(const std::string& aor) { return !getContacts(aor).empty(); }

std::vector<std::string> RegistrationStore::getAors()
{
    std::lock_guard lock(mMutex);
    std::vector<std::string> out;
    for (const auto& [aor, list] : mAors)
        out.push_back(aor);
    return out;
}

void RegistrationStore::notify(const std::string& aor)
{
    ContactList contacts;
    std::vector<Observer*> observers;
    {
        std::lock_guard lock(mMutex);
        contacts = liveLocked(aor);
        observers = mObservers;
    }
    for (Observer* o : observers)
        o->onAorModified(aor, contacts);
}

} // namespace sip
