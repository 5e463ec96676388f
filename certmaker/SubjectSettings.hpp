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

/// Refuses what no subject entry may hold: a country that is not two letters; a text that
/// is empty, not UTF-8, holds a control character (C0, DEL or C1) or passes its RFC 5280
/// upper bound (ub-state-name and ub-locality-name 128 characters, ub-organization-name
/// and ub-organizational-unit-name 64); an email that is not printable ASCII or passes
/// 128 characters (empty leaves it out). BadValue with the reason in error.
SettingsResult checkSubjectSettings(const SubjectSettings& settings, std::string& error);

/// Reads "SubjectCountry", "SubjectState", "SubjectLocality", "SubjectOrganization",
/// "SubjectOrganizationalUnit", "SubjectEmail" and "ValidityYears" from an INI file (keys at
/// the top or under [Subject]); a key that is absent keeps its default. The values are
/// checked with checkSubjectSettings. On any result other than Ok the settings hold the
/// defaults and error says why (empty for Missing).
SettingsResult loadSubjectSettings(const std::string& path, SubjectSettings& out, std::string& error);

} // namespace Vantrel::certmaker
