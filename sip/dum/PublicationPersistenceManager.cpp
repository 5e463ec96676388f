#include "sip/dum/PublicationPersistenceManager.hpp"

#include <algorithm>

namespace sip {

bool PublicationPersistenceManager::getMergedETags(const std::string& eventType, const std::string& documentKey,
                                                   ETagMerger& merger, std::string& contentType,
                                                   std::string& body) const
{
    auto documents = getDocuments(eventType, documentKey);
    if (documents.empty())
        return false;
    // Oldest first, so that later publications win where they overlap.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const auto& a, const auto& b) { return a.lastUpdated < b.lastUpdated; });
    std::string merged;
    std::string type = documents.front().contentType;
    bool first = true;
    for (const auto& d : documents) {
        if (!merger.mergeETag(merged, type, d.body, d.contentType, first))
            return false;
        first = false;
    }
    contentType = std::move(type);
    body = std::move(merged);
    return true;
}

void PublicationPersistenceManager::addObserver(Observer* observer)
{
    std::lock_guard lock(mObserverMutex);
    mObservers.push_back(observer);
}

void PublicationPersistenceManager::removeObserver(Observer* observer)
{
    std::lock_guard lock(mObserverMutex);
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), observer), mObservers.end());
}

void PublicationPersistenceManager::tellModified(bool sync, const PublishedDocument& document)
{
    std::vector<Observer*> observers;
    {
        std::lock_guard lock(mObserverMutex);
        observers = mObservers;
    }
    for (Observer* o : observers)
        o->onDocumentModified(sync, document);
}

void PublicationPersistenceManager::tellRemoved(bool sync, const std::string& eventType,
                                                const std::string& documentKey, const std::string& eTag,
                                                std::uint64_t lastUpdated)
{
    std::vector<Observer*> observers;
    {
        std::lock_guard lock(mObserverMutex);
        observers = mObservers;
    }
    for (Observer* o : observers)
        o->onDocumentRemoved(sync, eventType, documentKey, eTag, lastUpdated);
}

bool InMemorySyncPubDb::addUpdateDocument(const PublishedDocument& document, bool sync)
{
    {
        std::lock_guard lock(mMutex);
        Key key{document.eventType, document.documentKey, document.eTag};
        if (!mDocuments.count(key)) {
            const auto first = mDocuments.lower_bound(Key{document.eventType, document.documentKey, ""});
            std::size_t held = 0;
            for (auto it = first; it != mDocuments.end() && std::get<0>(it->first) == document.eventType &&
                                  std::get<1>(it->first) == document.documentKey;
                 ++it)
                ++held;
            // A full resource refuses new documents; it never drops one it holds.
            if (held >= mMaxPerKey)
                return false;
        }
        mDocuments[std::move(key)] = document;
    }
    tellModified(sync, document);
    return true;
}

bool InMemorySyncPubDb::removeDocument(const std::string& eventType, const std::string& documentKey,
                                       const std::string& eTag, std::uint64_t lastUpdated, bool sync)
{
    {
        std::lock_guard lock(mMutex);
        if (mDocuments.erase(Key{eventType, documentKey, eTag}) == 0)
            return false;
    }
    tellRemoved(sync, eventType, documentKey, eTag, lastUpdated);
    return true;
}

bool InMemorySyncPubDb::replaceDocument(const PublishedDocument& document, const std::string& replacedETag, bool sync)
{
    {
        std::lock_guard lock(mMutex);
        if (mDocuments.erase(Key{document.eventType, document.documentKey, replacedETag}) == 0)
            return false;
        mDocuments[Key{document.eventType, document.documentKey, document.eTag}] = document;
    }
    tellModified(sync, document);
    return true;
}

bool InMemorySyncPubDb::documentExists(const std::string& eventType, const std::string& documentKey,
                                       const std::string& eTag) const
{
    std::lock_guard lock(mMutex);
    return mDocuments.count(Key{eventType, documentKey, eTag}) > 0;
}

std::vector<PublishedDocument> InMemorySyncPubDb::getDocuments(const std::string& eventType,
                                                               const std::string& documentKey) const
{
    std::vector<PublishedDocument> out;
    std::lock_guard lock(mMutex);
    for (auto it = mDocuments.lower_bound(Key{eventType, documentKey, ""});
         it != mDocuments.end() && std::get<0>(it->first) == eventType && std::get<1>(it->first) == documentKey; ++it)
        out.push_back(it->second);
    return out;
}

std::size_t InMemorySyncPubDb::removeExpired(std::uint64_t now)
{
    std::vector<PublishedDocument> expired;
    {
        std::lock_guard lock(mMutex);
        for (auto it = mDocuments.begin(); it != mDocuments.end();) {
            if (it->second.expirationTime <= now) {
                expired.push_back(std::move(it->second));
                it = mDocuments.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& d : expired)
        tellRemoved(false, d.eventType, d.documentKey, d.eTag, d.lastUpdated);
    return expired.size();
}

} // namespace sip
