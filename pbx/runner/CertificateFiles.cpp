#include "pbx/runner/CertificateFiles.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VantPBX {
namespace {

bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string withLineFeeds(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return out;
}

bool writeWhole(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    // Private keys among them: readable by the PBX's own user only.
    ::chmod(path.c_str(), 0600);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

bool isHostName(std::string_view domain)
{
    if (domain.empty() || domain.size() > 253)
        return false;
    std::size_t labelStart = 0;
    for (std::size_t i = 0; i <= domain.size(); ++i) {
        if (i == domain.size() || domain[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > 63 || domain[labelStart] == '-' || domain[i - 1] == '-')
                return false;
            labelStart = i + 1;
        } else if (!isLabelCharacter(domain[i])) {
            return false;
        }
    }
    return true;
}

std::string certificateDirectory(const std::string& programFolder)
{
    if (programFolder.empty())
        return {};
    std::string folder = programFolder;
    for (char& c : folder)
        if (c == '\\')
            c = '/';
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return folder + "/data/certificates/";
}

std::string rootCaDirectory(const std::string& programFolder)
{
    const std::string folder = certificateDirectory(programFolder);
    return folder.empty() ? folder : folder + "rootca/";
}

bool certificateFileNames(std::string_view protocol, std::string_view domain, CertificateNames& out)
{
    const std::string text(protocol);
    for (const char* plain : {"UDP", "TCP", "WS"})
        if (strcasecmp(text.c_str(), plain) == 0)
            return false;
    if (!isHostName(domain))
        return false;
    const std::string d(domain);
    out.certificate = "domain_cert_" + d + ".pem";
    out.key = "domain_key_" + d + ".pem";
    out.root = "root_cert_" + d + ".pem";
    return true;
}

CertificateResult writeCertificate(const std::string& programFolder, std::string_view protocol,
                                   std::string_view domain, const std::string& certificate,
                                   const std::string& privateKey, const std::string& rootCertificate,
                                   CertificateNames& names)
{
    CertificateNames fresh;
    if (!certificateFileNames(protocol, domain, fresh))
        return isHostName(domain) ? CertificateResult::NotNeeded : CertificateResult::BadDomain;
    const std::string folder = certificateDirectory(programFolder);
    const std::string rootFolder = rootCaDirectory(programFolder);
    std::error_code ec;
    std::filesystem::create_directories(rootFolder, ec);
    const std::string suffix = ".tmp" + std::to_string(::getpid());
    const std::array<std::pair<std::string, std::string>, 3> files{{
        {rootFolder + fresh.root, withLineFeeds(rootCertificate)},
        {folder + fresh.certificate, withLineFeeds(certificate)},
        {folder + fresh.key, withLineFeeds(privateKey)},
    }};
    bool ok = true;
    for (const auto& [path, text] : files)
        ok = ok && writeWhole(path + suffix, text);
    if (ok) {
        for (const auto& [path, text] : files)
            ok = ok && std::rename((path + suffix).c_str(), path.c_str()) == 0;
    }
    for (const auto& [path, text] : files)
        std::filesystem::remove(path + suffix, ec);
    if (!ok)
        return CertificateResult::WriteFailed;
    names = std::move(fresh);
    return CertificateResult::Written;
}

void removeCertificateFiles(const std::string& programFolder, std::string_view domain)
{
    CertificateNames names;
    if (!certificateFileNames("tls", domain, names))
        return;
    std::error_code ec;
    std::filesystem::remove(certificateDirectory(programFolder) + names.certificate, ec);
    std::filesystem::remove(certificateDirectory(programFolder) + names.key, ec);
    std::filesystem::remove(rootCaDirectory(programFolder) + names.root, ec);
}

} // namespace VantPBX
