#include "sip/dum/RegistrationStore.hpp"

#include <algorithm>

namespace sip {

void RegistrationStore::addObserver(Observer* observer, ObserverMode mode)
{
    std::lock_guard lock(mMutex);
    mObservers.emplace_back(observer, mode);
}

void RegistrationStore::removeObserver(Observer* observer)
{
    std::lock_guard lock(mMutex);
    mObservers.erase(std::remove_if(mObservers.begin(), mObservers.end(),
                                    [&](const auto& entry) { return entry.first == observer; }),
                     mObservers.end());
}

void RegistrationStore::lockRecord(const std::string& aor)
{
    std::unique_lock lock(mMutex);
    mRecordFree.wait(lock, [&] { return mLockedRecords.count(aor) == 0; });
    mLockedRecords.insert(aor);
}

void RegistrationStore::unlockRecord(const std::string& aor)
{
    {
        std::lock_guard lock(mMutex);
        mLockedRecords.erase(aor);
    }
    mRecordFree.notify_all();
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

bool RegistrationStore::keptLocked(const ContactInstanceRecord& record, SteadyTime now) const
{
    if (record.removed)
        return record.lastUpdated + mLinger > now;
    return record.regExpires > now;
}

RegistrationStore::UpdateStatus RegistrationStore::updateContact(const std::string& aor,
                                                                 const ContactInstanceRecord& record)
{
    std::lock_guard lock(mMutex);
    ContactList& list = mAors[aor];
    const auto now = mClock.now();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return !keptLocked(r, now); }),
               list.end());
    const auto live = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& r) {
        return !r.removed;
    }));
    for (auto& existing : list)
        if (sameBinding(existing, record)) {
            const bool wasRemoved = existing.removed;
            if (wasRemoved && live >= mMaxBindings)
                return UpdateStatus::Full;
            existing = record;
            existing.removed = false;
            return wasRemoved ? UpdateStatus::Inserted : UpdateStatus::Updated;
        }
    if (live >= mMaxBindings) {
        if (list.empty())
            mAors.erase(aor);
        return UpdateStatus::Full;
    }
    list.push_back(record);
    list.back().removed = false;
    return UpdateStatus::Inserted;
}

void RegistrationStore::removeContact(const std::string& aor, const ContactInstanceRecord& record)
{
    std::lock_guard lock(mMutex);
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return;
    auto& list = it->second;
    if (mLinger.count() > 0) {
        const auto now = mClock.now();
        for (auto& r : list)
            if (!r.removed && sameBinding(r, record)) {
                r.removed = true;
                r.regExpires = SteadyTime{};
                r.lastUpdated = now;
            }
        return;
    }
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return sameBinding(r, record); }),
               list.end());
    if (list.empty())
        mAors.erase(it);
}

void RegistrationStore::removeAor(const std::string& aor)
{
    std::lock_guard lock(mMutex);
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return;
    if (mLinger.count() > 0) {
        const auto now = mClock.now();
        for (auto& r : it->second)
            if (!r.removed) {
                r.removed = true;
                r.regExpires = SteadyTime{};
                r.lastUpdated = now;
            }
        return;
    }
    mAors.erase(it);
}

ContactList RegistrationStore::liveLocked(const std::string& aor)
{
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return {};
    const auto now = mClock.now();
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return !keptLocked(r, now); }),
               list.end());
    ContactList live;
    live.reserve(list.size());
    for (const auto& r : list)
        if (!r.removed)
            live.push_back(r);
    if (list.empty())
        mAors.erase(it);
    return live;
}

ContactList RegistrationStore::getContacts(const std::string& aor)
{
    std::lock_guard lock(mMutex);
    return liveLocked(aor);
}

ContactList RegistrationStore::getRemovedContacts(const std::string& aor)
{
    std::lock_guard lock(mMutex);
    ContactList removed;
    const auto it = mAors.find(aor);
    if (it == mAors.end())
        return removed;
    const auto now = mClock.now();
    for (const auto& r : it->second)
        if (r.removed && keptLocked(r, now))
            removed.push_back(r);
    return removed;
}

bool RegistrationStore::aorIsRegistered(const std::string& aor) { return !getContacts(aor).empty(); }

std::vector<std::string> RegistrationStore::getAors()
{
    std::lock_guard lock(mMutex);
    std::vector<std::string> out;
    out.reserve(mAors.size());
    for (const auto& [aor, list] : mAors)
        out.push_back(aor);
    std::sort(out.begin(), out.end());   // listed in order, as before the table was hashed
    return out;
}

void RegistrationStore::notify(const std::string& aor, bool fromSync)
{
    ContactList contacts;
    std::vector<Observer*> observers;
    {
        std::lock_guard lock(mMutex);
        contacts = liveLocked(aor);
        for (const auto& [observer, mode] : mObservers)
            if (!fromSync || mode == ObserverMode::AllChanges)
                observers.push_back(observer);
    }
    for (Observer* o : observers)
        o->onAorModified(aor, contacts);
}

std::size_t RegistrationStore::restoreAor(const std::string& aor, ContactList restored)
{
    std::size_t stored = 0;
    {
        RecordLock record(*this, aor);
        const ContactList current = getContacts(aor);
        for (auto& binding : restored) {
            binding.syncContact = true;
            const auto equal = std::find_if(current.begin(), current.end(),
                                            [&](const auto& c) { return sameBinding(c, binding); });
            if (equal != current.end() && !(equal->lastUpdated < binding.lastUpdated))
                continue;
            if (updateContact(aor, binding) != UpdateStatus::Full)
                ++stored;
        }
    }
    if (stored > 0)
        notify(aor, true);
    return stored;
}

std::size_t RegistrationStore::purge()
{
    struct Change {
        std::string aor;
        bool local;   // a binding without the sync flag went
    };
    std::vector<Change> changes;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mMutex);
        const auto now = mClock.now();
        for (auto it = mAors.begin(); it != mAors.end();) {
            auto& list = it->second;
            bool local = false;
            const auto before = list.size();
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const auto& r) {
                                          if (keptLocked(r, now))
                                              return false;
                                          // A lingering removal was told already.
                                          local = local || (!r.syncContact && !r.removed);
                                          return true;
                                      }),
                       list.end());
            if (list.size() != before) {
                dropped += before - list.size();
                changes.push_back({it->first, local});
            }
            if (list.empty())
                mAors.erase(it++);   // the flat table's erase returns nothing; it++ stays valid
            else
                ++it;
        }
    }
    // Told in AOR order, whatever order the table holds them in.
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.aor < b.aor; });
    for (const auto& change : changes)
        notify(change.aor, !change.local);
    return dropped;
}

} // namespace sip
