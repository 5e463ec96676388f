#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Vantrel::voicemail {

/// The mailbox store on disk: one folder per tenant under the root, one folder per
/// extension inside it with the messages ("mails/") and the greetings ("greetings/")
/// apart. Every path of the voicemail server is built here, so that the RPC service,
/// the instances and the call sessions agree on them.
/// Names that reach a path from outside (tenant, extension, file) must pass
/// isPathComponent first: one component, never "." or "..", so no request leaves its
/// tenant's folder.
/// Thread: a value; any thread.
class MailboxStore {
public:
    /// The installed layout: "../data/voicemail/" seen from the program's folder.
    static constexpr const char* kDefaultRoot = "../data/voicemail/";

    explicit MailboxStore(std::string root = kDefaultRoot);

    /// True for a text usable as one path component: not empty, not "." or "..", no "/"
    /// or "\\" and no NUL.
    [[nodiscard]] static bool isPathComponent(std::string_view name);

    [[nodiscard]] const std::string& root() const { return mRoot; }
    /// "<root><tenant>"
    [[nodiscard]] std::string tenantFolder(std::string_view tenant) const;
    /// "<root><tenant>/<ext>/"
    [[nodiscard]] std::string extensionFolder(std::string_view tenant, std::string_view extension) const;
    /// "<root><tenant>/<ext>/mails/"
    [[nodiscard]] std::string mailsFolder(std::string_view tenant, std::string_view extension) const;
    /// "<root><tenant>/<ext>/greetings/"
    [[nodiscard]] std::string greetingsFolder(std::string_view tenant, std::string_view extension) const;
    /// "<root><tenant>/<ext>/greetings/<file>"
    [[nodiscard]] std::string greetingFile(std::string_view tenant, std::string_view extension,
                                           std::string_view file) const;
    /// "<root><tenant>/<receiver>/mails/<uniqueId>.wav"
    [[nodiscard]] std::string mailFile(std::string_view tenant, std::string_view receiver,
                                       std::string_view uniqueId) const;

    /// "<root>.deleted/" (the root without its last "/"): the marks of the deleted tenants,
    /// beside the root, so that no tenant's folder is ever it.
    [[nodiscard]] std::string deletedTenantsFolder() const;

    /// Whole MiB of every file below the tenant's folder; 0 when it has none.
    [[nodiscard]] std::uint32_t tenantUsageMiB(std::string_view tenant) const;

private:
    std::string mRoot; // ends with "/"
};

} // namespace Vantrel::voicemail
