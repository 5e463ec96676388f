#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Vantrel::moh {

/// One tenant's music: its play mode and its files.
struct TenantMusic {
    bool isMohPerDay = false;
    bool isControlBehaviour = false;
    std::map<std::string, std::string> wavfiles;     // music key -> file name in the tenant's folder
    std::map<std::string, std::string> wavfilespath; // music key -> the path the gateway gave; kept, not played

    /// One file a day for the whole tenant, instead of a fresh pick per call.
    [[nodiscard]] bool perDay() const { return isMohPerDay && isControlBehaviour; }
    bool operator==(const TenantMusic&) const = default;
};

/// Every setting of the music-on-hold server: the PBX it registers at, its listen address
/// and its tenants. Plain data; the owner locks it.
struct MohConfig {
    std::string sipServer;
    std::int32_t sipPort = 0;
    std::string sipTransport;  // "tcp" selects TCP, any other text UDP
    std::string stunServer;    // kept and written back
    std::int32_t stunPort = 0; // kept and written back
    std::string pbxConnectStr; // "0.0.0.0:<MOH.RpcPort>"
    std::map<std::string, std::string> domains;   // tenant id -> SIP domain
    std::map<std::string, std::string> passwords; // tenant id -> the "moh" account's password; never logged
    std::map<std::string, TenantMusic> mohs;      // tenant id -> music
    bool operator==(const MohConfig&) const = default;
};

/// Results of reading and writing the file.
inline constexpr int kConfigOk = 0;
inline constexpr int kConfigNoFileName = -10001;
inline constexpr int kConfigCannotOpen = -10002;
inline constexpr int kConfigRejected = -10005;

/// Reads "VantMOHServerConfig.json" into `out` (an empty record): kConfigOk, or one of
/// the codes above; a rejected file leaves `out` empty. A music key whose file is not in
/// `musicRoot`/<tenant>/ is dropped. Any member of a wrong type (also a non-string domain
/// or password, a list element that is not an object, a port that is not an integer)
/// rejects the whole file, so that a half-read file never replaces a good one at the
/// next save.
[[nodiscard]] int loadMohConfig(const std::string& file, const std::string& musicRoot, MohConfig& out);

/// The file's text: compact JSON, members in their fixed order.
[[nodiscard]] std::string mohConfigJson(const MohConfig& config);

/// Writes the whole record: kConfigOk, kConfigNoFileName, or kConfigCannotOpen when the
/// file cannot be written. The text goes to a temporary file beside it (mode 0600: the
/// passwords are in clear) that replaces the file only once it is complete, so a failed
/// write leaves the previous file as it was.
[[nodiscard]] int saveMohConfig(const std::string& file, const MohConfig& config);

} // namespace Vantrel::moh
