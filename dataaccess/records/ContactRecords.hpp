#pragma once

#include <string>

namespace Vantrel {

/// One contact of a contact book, in column order.
struct ContactRecord {
    std::string id;
    std::string groupId;
    std::string firstName;
    std::string lastName;
    std::string sipExtension;
    std::string mobilePhone;
    std::string workPhone;
    std::string homePhone;
    std::string gender;
    std::string email;
    std::string twitter;
    std::string facebook;
    std::string linkedin;
    std::string instagram;
    std::string description;
};

/// One group of a contact book.
struct ContactGroupRecord {
    std::string id;
    std::string name;
    std::string description;
};

/// Which contact book: the tenant's shared one (no owner), or the one of the
/// account `owner` within the tenant.
struct ContactBook {
    std::string tenant;
    std::string owner;
    [[nodiscard]] bool shared() const { return owner.empty(); }
};

} // namespace Vantrel
