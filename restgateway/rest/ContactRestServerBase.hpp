#pragma once

#include "restgateway/JsonReaders.hpp"
#include "restgateway/RestServerBase.hpp"

#include <string>

namespace Vantrel {

class AccessToken;
class DAO;
struct ContactBook;

/// What the contact routes work with. Defaults are the process-wide objects.
struct ContactServices {
    DAO* dao = nullptr;
    AccessToken* tokens = nullptr;
};

/// The contact routes: groups and contacts of two books, each in its own family
/// of ten routes. The global family ("/api/contacts/global/...") works on the
/// caller's tenant's shared book, the plain family on the calling account's own
/// book within its tenant. Account tokens only (1043002 otherwise); creates
/// answer the new identifier as "id"; a contact's "group_id" must name a group of
/// the same book and an unknown contact or group is refused, both with 2050001.
/// Thread: handlers run on any HTTP thread; the object holds no state of its own.
class ContactRestServerBase final : public RestServerBase {
public:
    ContactRestServerBase();
    explicit ContactRestServerBase(ContactServices services);

    void registerRoutes(RestServer& server) override;

    void createGroup(const SessionPtr& session, bool shared);
    void destroyGroup(const SessionPtr& session, bool shared);
    void updateGroup(const SessionPtr& session, bool shared);
    void listGroups(const SessionPtr& session, bool shared);
    void showGroup(const SessionPtr& session, bool shared);
    void createContact(const SessionPtr& session, bool shared);
    void destroyContact(const SessionPtr& session, bool shared);
    void updateContact(const SessionPtr& session, bool shared);
    void listContacts(const SessionPtr& session, bool shared);
    void showContact(const SessionPtr& session, bool shared);

private:
    /// The token check and the caller's book; false when already refused.
    [[nodiscard]] bool admit(const SessionPtr& session, const std::string& token, bool shared, ContactBook& book);

    ContactServices mServices;
};

} // namespace Vantrel
