#include "sip/dum/ClientAuthManager.hpp"

#include "sip/dum/DigestAuth.hpp"
#include "sip/util/Text.hpp"

namespace sip {

namespace {

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

} // namespace

bool ClientAuthManager::handle(const UserProfile& profile, SipMessage& request, const SipMessage& response,
                               std::set<std::string>& answered)
{
    const bool proxy = response.statusCode() == 407;
    const HeaderType challengeHeader = proxy ? HeaderType::ProxyAuthenticate : HeaderType::WWWAuthenticate;
    const HeaderType answerHeader = proxy ? HeaderType::ProxyAuthorization : HeaderType::Authorization;
    std::vector<std::string> values;
    std::set<std::string> realmsDone;
    for (const std::string_view raw : response.rawAll(challengeHeader)) {
        Auth challenge;
        if (!Auth::parse(raw, challenge) || !iequals(challenge.scheme, "Digest"))
            continue;
        const std::string realm(challenge.params.get("realm"));
        const std::string nonce(challenge.params.get("nonce"));
        const auto algorithm = algorithmOf(challenge.params.get("algorithm"));
        if (!algorithm || nonce.empty() || realmsDone.count(realm))
            continue;
        const DigestCredential* credential = profile.credentialFor(realm, request.requestUri().host);
        if (!credential)
            continue;
        const bool stale = iequals(challenge.params.get("stale"), "true");
        // A realm that challenges our answer again without calling its nonce stale refused
        // the credential itself, whatever nonce it now offers (RFC 7616 section 3.3):
        // answering it again would only loop.
        if (!stale && (answered.count(realm + "\n") || answered.count(realm + "\n" + nonce)))
            continue;
        DigestCredentials c;
        c.username = credential->user;
        c.realm = realm;
        c.nonce = nonce;
        c.uri = request.requestUri().toString();
        c.algorithm = *algorithm;
        c.opaque = std::string(challenge.params.get("opaque"));
        const std::string_view qops = challenge.params.get("qop");
        bool auth = false;
        std::size_t start = 0;
        while (start <= qops.size()) {
            const std::size_t comma = qops.find(',', start);
            const std::string_view token = trim(qops.substr(start, comma == std::string_view::npos ? qops.npos : comma - start));
            if (iequals(token, "auth"))
                auth = true;
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        if (auth) {
            c.qop = "auth";
            c.nc = "00000001";
            c.cnonce = mRandom.hex(16);
        }
        c.response = digestResponse(c.algorithm, digestHa1(c.algorithm, c.username, realm, credential->password),
                                    request.method(), c);
        std::string value = "Digest username=" + quoted(c.username) + ", realm=" + quoted(realm) +
                            ", nonce=" + quoted(nonce) + ", uri=" + quoted(c.uri) + ", response=" + quoted(c.response) +
                            ", algorithm=" + std::string(algorithmName(c.algorithm));
        if (auth)
            value += ", qop=auth, nc=" + c.nc + ", cnonce=" + quoted(c.cnonce);
        if (!c.opaque.empty())
            value += ", opaque=" + quoted(c.opaque);
        values.push_back(std::move(value));
        answered.insert(realm + "\n" + nonce);
        answered.insert(realm + "\n");
        realmsDone.insert(realm);
    }
    if (values.empty())
        return false;
    request.remove(answerHeader);
    for (auto& v : values)
        request.add(answerHeader, std::move(v));
    return true;
}

} // namespace sip
