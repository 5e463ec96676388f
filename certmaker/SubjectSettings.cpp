#include "certmaker/SubjectSettings.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <tuple>

namespace Vantrel::certmaker {

namespace {

std::optional<std::string> lookUp(const boost::property_tree::ptree& tree, const char* key)
{
    if (auto value = tree.get_optional<std::string>(key)) {
        return *value;
    }
    if (auto value = tree.get_optional<std::string>(std::string("Subject.") + key)) {
        return *value;
    }
    return std::nullopt;
}

/// The characters of a UTF-8 text without control characters; -1 when it is not such a text.
long printableCharacters(const std::string& text)
{
    long count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
        }
        if (length == 0 || i + length > text.size()) {
            return -1;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
                return -1;
            }
        }
        const auto second = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0);
        if (lead < 0x20 || lead == 0x7f || (lead == 0xc2 && second < 0xa0)) {
            return -1;  // C0, DEL and C1 (U+0080 to U+009F)
        }
        i += length;
        ++count;
    }
    return count;
}

} // namespace

SettingsResult checkSubjectSettings(const SubjectSettings& settings, std::string& error)
{
    if (settings.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(settings.country[0])) ||
        !std::isalpha(static_cast<unsigned char>(settings.country[1]))) {
        error = "SubjectCountry must be two letters";
        return SettingsResult::BadValue;
    }
    const std::tuple<const char*, const std::string*, long> texts[] = {
        {"SubjectState", &settings.state, 128},
        {"SubjectLocality", &settings.locality, 128},
        {"SubjectOrganization", &settings.organization, 64},
        {"SubjectOrganizationalUnit", &settings.organizationalUnit, 64},
    };
    for (const auto& [key, value, longest] : texts) {
        const long characters = printableCharacters(*value);
        if (characters < 1 || characters > longest) {
            error = std::string(key) + " must be UTF-8 text of 1 to " + std::to_string(longest) +
                    " characters without control characters";
            return SettingsResult::BadValue;
        }
    }
    const std::string& email = settings.email;
    if (email.size() > 128 ||
        std::any_of(email.begin(), email.end(), [](char c) { return c < 0x21 || c > 0x7e; })) {
        error = "SubjectEmail must be printable ASCII of at most 128 characters";
        return SettingsResult::BadValue;
    }
    return SettingsResult::Ok;
}

SettingsResult loadSubjectSettings(const std::string& path, SubjectSettings& out, std::string& error)
{
    out = SubjectSettings{};
    error.clear();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return SettingsResult::Missing;
    }
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(path, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        error = e.what();
        return SettingsResult::Unreadable;
    }
    SubjectSettings read;
    const std::pair<const char*, std::string*> texts[] = {
        {"SubjectCountry", &read.country},
        {"SubjectState", &read.state},
        {"SubjectLocality", &read.locality},
        {"SubjectOrganization", &read.organization},
        {"SubjectOrganizationalUnit", &read.organizationalUnit},
        {"SubjectEmail", &read.email},
    };
    for (const auto& [key, target] : texts) {
        if (auto value = lookUp(tree, key)) {
            *target = *value;
        }
    }
    if (const auto checked = checkSubjectSettings(read, error); checked != SettingsResult::Ok) {
        return checked;
    }
    if (auto years = lookUp(tree, "ValidityYears")) {
        try {
            std::size_t used = 0;
            const int value = std::stoi(*years, &used);
            if (used != years->size() || value < 1 || value > 100) {
                throw std::out_of_range("years");
            }
            read.validityYears = value;
        } catch (const std::exception&) {
            error = "ValidityYears must be a whole number from 1 to 100";
            return SettingsResult::BadValue;
        }
    }
    out = std::move(read);
    return SettingsResult::Ok;
}

} // namespace Vantrel::certmaker
