#include "sip/dum/DigestAuth.hpp"

#include "sip/util/Md5.hpp"
#include "sip/util/Sha256.hpp"
#include "sip/util/Text.hpp"

#include <array>
#include <iterator>

namespace sip {

std::string_view algorithmName(DigestAlgorithm algorithm) noexcept
{
    return algorithm == DigestAlgorithm::Sha256 ? "SHA-256" : "MD5";
}

std::optional<DigestAlgorithm> algorithmOf(std::string_view name) noexcept
{
    if (name.empty() || iequals(name, "MD5"))
        return DigestAlgorithm::Md5;
    if (iequals(name, "SHA-256"))
        return DigestAlgorithm::Sha256;
    return std::nullopt;
}

std::string digestHash(DigestAlgorithm algorithm, std::string_view data)
{
    return algorithm == DigestAlgorithm::Sha256 ? sha256Hex(data) : md5Hex(data);
}

bool DigestCredentials::from(const Auth& auth, DigestCredentials& out)
{
    if (!iequals(auth.scheme, "Digest"))
        return false;
    // One walk over the parameters, each name tested against the fields; as with a look-up
    // by name, the first of a repeated parameter counts.
    static constexpr std::string_view kNames[] = {"username", "realm", "nonce",  "uri",    "response",
                                                  "qop",      "nc",    "cnonce", "opaque", "algorithm"};
    std::string* const fields[] = {&out.username, &out.realm, &out.nonce,  &out.uri,    &out.response,
                                   &out.qop,      &out.nc,    &out.cnonce, &out.opaque, nullptr};
    static_assert(std::size(kNames) == std::size(fields));
    for (std::string* field : fields)
        if (field)
            field->clear();
    std::string_view algorithmText;
    std::array<bool, std::size(kNames)> seen{};
    for (const Param& param : auth.params.items()) {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (seen[i] || !iequals(param.name, kNames[i]))
                continue;
            seen[i] = true;
            if (fields[i])
                fields[i]->assign(param.value);
            else
                algorithmText = param.value;
            break;
        }
    }
    const auto algorithm = algorithmOf(algorithmText);
    if (!algorithm)
        return false;
    out.algorithm = *algorithm;
    if (out.username.empty() || out.nonce.empty() || out.uri.empty() || out.response.empty())
        return false;
    // RFC 7616 section 3.4: with qop, nc and cnonce are required.
    return out.qop.empty() || (!out.nc.empty() && !out.cnonce.empty());
}

std::string digestHa1(DigestAlgorithm algorithm, std::string_view user, std::string_view realm,
                      std::string_view password)
{
    std::string a1;
    a1.append(user).append(":").append(realm).append(":").append(password);
    return digestHash(algorithm, a1);
}

std::string digestResponse(DigestAlgorithm algorithm, std::string_view ha1, std::string_view method,
                           const DigestCredentials& c)
{
    std::string a2;
    a2.append(method).append(":").append(c.uri);
    const std::string ha2 = digestHash(algorithm, a2);
    std::string data(ha1);
    data.append(":").append(c.nonce).append(":");
    if (!c.qop.empty())
        data.append(c.nc).append(":").append(c.cnonce).append(":").append(c.qop).append(":");
    data.append(ha2);
    return digestHash(algorithm, data);
}

} // namespace sip
