#pragma once

#include <string>

namespace Vantrel::certmaker {

/// Results of reading the subject settings.
enum class [[nodiscard]] SettingsResult : int {
    Ok = 0,
    Missing = 1,   // no file: the defaults apply
    Unreadable = -1,
    BadValue = -2,
};

/// The subject entries and the lifetime both certificates of one run share. commonName is
/// not here: it comes from the domain.
struct SubjectSettings {
    std::string country = "XX";
    std::string state = "Default Province";
    std::string locality = "Default City";
    std::string organization = "Default Company Ltd";
    std::string organizationalUnit = "RD";
    /// Empty leaves emailAddress out of the subject.
    std::string email = "admin@vantrel.invalid";
    int validityYears = 10;
};

/// Reads "SubjectCountry", "SubjectState", "SubjectLocality", "SubjectOrganization",
/// "SubjectOrganizationalUnit", "SubjectEmail" and "ValidityYears" from an INI file (keys at
/// the top or under [Subject]); a key that is absent keeps its default. On any result other
/// than Ok the settings hold the defaults and error says why (empty for Missing).
SettingsResult loadSubjectSettings(const std::string& path, SubjectSettings& out, std::string& error);

} // namespace Vantrel::certmaker
