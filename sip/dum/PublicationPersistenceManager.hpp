#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sip {

/// One stored publication (RFC 3903 section 6): the state an ETag names.
struct PublishedDocument {
    std::string eventType;
    std::string documentKey;
    std::string eTag;
    std::uint64_t expirationTime = 0;   // wall seconds since the epoch
    std::uint64_t lastUpdated = 0;
    std::string contentType;
    std::string body;
};

/// The store of publications, keyed by event, document key and ETag, with observers told
/// of every change; `ETagMerger` combines a resource's documents (for presence: the
/// first document copied, later PIDF tuples merged by id).
/// Thread: any (the store locks); observers are called on the thread that changed it,
/// outside the lock.
class PublicationPersistenceManager {
public:
    class ETagMerger {
    public:
        virtual ~ETagMerger() = default;
        /// Merges `incoming` into `merged` (whose type is mergedType); firstDocument: merged
        /// is empty yet. False when the two cannot be merged (merged is left as it was).
        virtual bool mergeETag(std::string& merged, std::string_view mergedType, std::string_view incoming,
                               std::string_view incomingType, bool firstDocument) = 0;
    };
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onDocumentModified(bool sync, const PublishedDocument& document) = 0;
        virtual void onDocumentRemoved(bool sync, const std::string& eventType, const std::string& documentKey,
                                       const std::string& eTag, std::uint64_t lastUpdated) = 0;
    };

    virtual ~PublicationPersistenceManager() = default;

    /// Adds or replaces the document; false (nothing changed) when the key already holds
    /// maxPerKey documents and this ETag is not one of them.
    virtual bool addUpdateDocument(const PublishedDocument& document, bool sync = false) = 0;
    virtual bool removeDocument(const std::string& eventType, const std::string& documentKey, const std::string& eTag,
                                std::uint64_t lastUpdated, bool sync = false) = 0;
    /// The document takes the place of the one with replacedETag (a refresh or modify
    /// names a new ETag, RFC 3903 section 6 step 7) in one step: observers hear of the
    /// new document once, never of a resource without it in between, and a full key can
    /// still be refreshed. False (nothing changed) when replacedETag is not held.
    virtual bool replaceDocument(const PublishedDocument& document, const std::string& replacedETag,
                                 bool sync = false) = 0;
    [[nodiscard]] virtual bool documentExists(const std::string& eventType, const std::string& documentKey,
                                              const std::string& eTag) const = 0;
    [[nodiscard]] virtual std::vector<PublishedDocument> getDocuments(const std::string& eventType,
                                                                      const std::string& documentKey) const = 0;
    /// Every document of the resource merged by merger; false when there is none or the
    /// merger refused one.
    [[nodiscard]] bool getMergedETags(const std::string& eventType, const std::string& documentKey,
                                      ETagMerger& merger, std::string& contentType, std::string& body) const;

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);

protected:
    void tellModified(bool sync, const PublishedDocument& document);
    void tellRemoved(bool sync, const std::string& eventType, const std::string& documentKey, const std::string& eTag,
                     std::uint64_t lastUpdated);

private:
    mutable std::mutex mObserverMutex;
    std::vector<Observer*> mObservers;
};

/// PublicationPersistenceManager in memory. Thread: any (one mutex).
class InMemorySyncPubDb final : public PublicationPersistenceManager {
public:
    explicit InMemorySyncPubDb(std::size_t maxPerKey = 50) : mMaxPerKey(maxPerKey) {}
    bool addUpdateDocument(const PublishedDocument& document, bool sync = false) override;
    bool removeDocument(const std::string& eventType, const std::string& documentKey, const std::string& eTag,
                        std::uint64_t lastUpdated, bool sync = false) override;
    bool replaceDocument(const PublishedDocument& document, const std::string& replacedETag,
                         bool sync = false) override;
    [[nodiscard]] bool documentExists(const std::string& eventType, const std::string& documentKey,
                                      const std::string& eTag) const override;
    [[nodiscard]] std::vector<PublishedDocument> getDocuments(const std::string& eventType,
                                                              const std::string& documentKey) const override;
    /// Removes documents whose expiration time is at or before now; returns how many.
    std::size_t removeExpired(std::uint64_t now);

private:
    using Key = std::tuple<std::string, std::string, std::string>;   // event, document key, ETag
    mutable std::mutex mMutex;
    std::map<Key, PublishedDocument> mDocuments;
    std::size_t mMaxPerKey;
};

} // namespace sip
