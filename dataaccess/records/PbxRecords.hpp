#pragma once

#include <cstdint>
#include <string>

namespace Vantrel {

/// The credentials of one number as the PBX authenticates it (one row of
/// "retrieve_ext_auth"); `ext_id` names the cache key and is no field of it.
struct ExtensionAuthRecord {
    std::string ext_id;
    std::uint32_t ext_type = 0;
    std::string password;
    bool enabled = true;

    bool operator==(const ExtensionAuthRecord&) const = default;
};

/// One access-control entry of table `acl`.
struct AclRecord {
    std::string addr_or_peer_name;
    std::string transport;
    std::uint32_t port = 0;

    bool operator==(const AclRecord&) const = default;
};

/// One voice message, one row of table `voicemail`. `uniqueId` is also the name of the
/// message's WAV file without ".wav"; `status` is 1 when stored and 2 once heard.
struct MailRecord {
    std::string receiver;      // receiver_ext_id: the mailbox's extension number
    std::string sender;        // sender_ext_id: empty for a caller that is no extension
    std::string uniqueId;      // unique_id
    std::string senderDomain;  // sender_domain
    std::uint16_t status = 0;
    std::uint64_t postTime = 0;  // post_time, whole seconds since 1970 UTC

    bool operator==(const MailRecord&) const = default;
};

/// One registration binding of the PBX's registrar, kept in Redis until `expires`.
struct RegInfo {
    std::string aor;
    std::string contact;
    std::uint64_t expires = 0;     // seconds since 1970 UTC
    std::uint64_t update_age = 0;  // seconds from the last refresh to the write
    std::string received_from;
    std::string public_address;
    std::string path;  // Path header values joined with "#"
    std::string instance;
    std::uint32_t reg_id = 0;
    bool flag_9 = false;
    bool flag_10 = false;

    bool operator==(const RegInfo&) const = default;
};

} // namespace Vantrel
