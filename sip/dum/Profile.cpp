#include "sip/dum/Profile.hpp"

#include "sip/util/Text.hpp"

#include <algorithm>

namespace sip {

namespace {

bool containsNoCase(const std::vector<std::string>& list, std::string_view value)
{
    return std::any_of(list.begin(), list.end(), [&](const std::string& s) { return iequals(s, value); });
}

std::string joined(const std::vector<std::string>& list)
{
    std::string out;
    for (const auto& item : list) {
        if (!out.empty())
            out += ", ";
        out += item;
    }
    return out;
}

} // namespace

const DigestCredential* UserProfile::credentialFor(std::string_view realm) const noexcept
{
    for (const auto& c : credentials)
        if (c.host.empty() && c.realm == realm)
            return &c;
    return nullptr;
}

const DigestCredential* UserProfile::credentialFor(std::string_view realm, std::string_view requestHost) const noexcept
{
    for (const auto& c : credentials) {
        if (c.host.empty() ? c.realm == realm : iequals(c.host, requestHost) && (c.realm.empty() || c.realm == realm))
            return &c;
    }
    return nullptr;
}

void UserProfile::setDigestCredential(std::string realm, std::string user, std::string password)
{
    for (auto& c : credentials)
        if (c.realm == realm) {
            c.user = std::move(user);
            c.password = std::move(password);
            return;
        }
    credentials.push_back({std::move(realm), std::move(user), std::move(password), std::string()});
}

MasterProfile::MasterProfile()
{
    for (const char* m : {"INVITE", "ACK", "CANCEL", "OPTIONS", "BYE", "INFO", "MESSAGE", "UPDATE", "PRACK"})
        supportedMethods.emplace_back(m);
    for (const char* m : {"INVITE", "OPTIONS", "PRACK", "UPDATE"})
        supportedMimeTypes[m] = {"application/sdp", "multipart/mixed", "multipart/alternative", "multipart/signed"};
}

void MasterProfile::addSupportedMethod(std::string_view method)
{
    if (!containsNoCase(supportedMethods, method))
        supportedMethods.emplace_back(method);
}

void MasterProfile::addSupportedMimeType(std::string_view method, std::string_view type, std::string_view subtype)
{
    std::string full = std::string(type) + "/" + std::string(subtype);
    auto& list = supportedMimeTypes[std::string(method)];
    if (!containsNoCase(list, full))
        list.push_back(std::move(full));
}

void MasterProfile::addSupportedOptionTag(std::string_view tag)
{
    if (!containsNoCase(supportedOptionTags, tag))
        supportedOptionTags.emplace_back(tag);
}

void MasterProfile::addSupportedScheme(std::string_view scheme)
{
    if (!containsNoCase(supportedSchemes, scheme))
        supportedSchemes.emplace_back(scheme);
}

bool MasterProfile::isMethodSupported(std::string_view method) const { return containsNoCase(supportedMethods, method); }
bool MasterProfile::isSchemeSupported(std::string_view scheme) const { return containsNoCase(supportedSchemes, scheme); }
bool MasterProfile::isOptionTagSupported(std::string_view tag) const
{
    if (containsNoCase(supportedOptionTags, tag))
        return true;
    // 100rel is supported when either direction uses it.
    return iequals(tag, "100rel") && (uasReliableProvisionalMode != ReliableProvisionalMode::Never ||
                                      uacReliableProvisionalMode != ReliableProvisionalMode::Never);
}

bool MasterProfile::isMimeTypeSupported(std::string_view method, std::string_view type) const
{
    const auto it = supportedMimeTypes.find(std::string(method));
    if (it == supportedMimeTypes.end())
        return true;
    // Parameters (charset, boundary) do not take part.
    const std::string_view bare = trim(type.substr(0, type.find(';')));
    return containsNoCase(it->second, bare);
}

std::string MasterProfile::allowValue() const { return joined(supportedMethods); }

std::string MasterProfile::supportedValue() const
{
    std::vector<std::string> tags = supportedOptionTags;
    if (isOptionTagSupported("100rel") && !containsNoCase(tags, "100rel"))
        tags.emplace_back("100rel");
    return joined(tags);
}

std::string MasterProfile::acceptValue(std::string_view method) const
{
    const auto it = supportedMimeTypes.find(std::string(method));
    return it == supportedMimeTypes.end() ? std::string() : joined(it->second);
}

bool MasterProfile::advertises(HeaderType type) const
{
    return std::find(advertisedCapabilities.begin(), advertisedCapabilities.end(), type) != advertisedCapabilities.end();
}

} // namespace sip
