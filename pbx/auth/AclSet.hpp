#pragma once

#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace VantPBX {

/// The access control list (table `acl`) in memory: sources whose requests need no
/// digest. Loaded once at start and changed only by the PBX's own writes, so no request
/// costs a database query on the dialog layer's thread. Addresses compare without case.
/// Thread: any thread (guarded by mMutex).
class AclSet {
public:
    void replace(const std::vector<std::string>& addresses);
    void add(const std::string& address);
    void remove(const std::string& address);
    [[nodiscard]] bool contains(const std::string& address) const;
    [[nodiscard]] std::size_t size() const;

private:
    mutable std::shared_mutex mMutex;
    std::set<std::string> mAddresses;   // lower case
};

} // namespace VantPBX
