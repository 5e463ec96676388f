#include "certmaker/SubjectSettings.hpp"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <filesystem>
#include <optional>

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

} // namespace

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
    if (read.country.size() != 2 || !std::isalpha(static_cast<unsigned char>(read.country[0])) ||
        !std::isalpha(static_cast<unsigned char>(read.country[1]))) {
        error = "SubjectCountry must be two letters";
        return SettingsResult::BadValue;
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
