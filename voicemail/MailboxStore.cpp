/*
 * Joins strings into the voicemail's disk paths, each folder function extending the one above it,
 * so a layout change in one reaches the paths below. The path functions do not check their names,
 * so callers run isPathComponent first.
 */
#include "voicemail/MailboxStore.hpp"

#include "common/util/FileUtil.hpp"

namespace Vantrel::voicemail {

MailboxStore::MailboxStore(std::string root) : mRoot(std::move(root))
{
    // Later joins put no separator after the root, so it must end with one.
    if (mRoot.empty() || mRoot.back() != '/') {
        mRoot += '/';
    }
}

bool MailboxStore::isPathComponent(std::string_view name)
{
    // The explicit length 3 keeps the NUL in the set; without it the literal would end there and
    // names holding a NUL would pass.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) ==
                                                                 std::string_view::npos;
}

std::string MailboxStore::tenantFolder(std::string_view tenant) const
{
    return mRoot + std::string(tenant);
}

std::string MailboxStore::deletedTenantsFolder() const
{
    std::string folder = mRoot;
    // "../data/voicemail/" gives "../data/voicemail.deleted/", while a root of "/" keeps its slash
    // and gives "/.deleted/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder + ".deleted/";
}

std::string MailboxStore::extensionFolder(std::string_view tenant, std::string_view extension) const
{
    return tenantFolder(tenant) + "/" + std::string(extension) + "/";
}

std::string MailboxStore::mailsFolder(std::string_view tenant, std::string_view extension) const
{
    return extensionFolder(tenant, extension) + "mails/";
}

std::string MailboxStore::greetingsFolder(std::string_view tenant, std::string_view extension) const
{
    return extensionFolder(tenant, extension) + "greetings/";
}

std::string MailboxStore::greetingFile(std::string_view tenant, std::string_view extension,
                                       std::string_view file) const
{
    return greetingsFolder(tenant, extension) + std::string(file);
}

std::string MailboxStore::mailFile(std::string_view tenant, std::string_view receiver,
                                   std::string_view uniqueId) const
{
    return mailsFolder(tenant, receiver) + std::string(uniqueId) + ".wav";
}

std::uint32_t MailboxStore::tenantUsageMiB(std::string_view tenant) const
{
    return directorySize(tenantFolder(tenant));
}

} // namespace Vantrel::voicemail
