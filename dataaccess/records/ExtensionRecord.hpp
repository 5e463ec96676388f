#pragma once

#include "common/records/TenantInfo.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace Vantrel {

/// Contact details of an extension (columns first_name .. description of `ext_general`).
struct ExtensionProfile {
    std::string firstName;
    std::string lastName;
    std::string gender;
    std::string email;
    std::string mobilePhone;
    std::string workPhone;
    std::string homePhone;
    std::string twitter;
    std::string facebook;
    std::string linkedin;
    std::string instagram;
    std::string description;
};

/// One forward entry: what happens to a call in one presence state.
/// Actions: 1 voicemail, 2 extension, 3 ring group, 4 external number, 5 receptionist,
/// 7 ring anyway, 8 call queue; anything else ends the call.
struct ForwardEntry {
    std::uint16_t action = 1;
    std::string value;
};

/// The eight forward entries of an extension, at index type-1 (rows of `ext_forward`).
struct ExtensionForwardRules {
    enum Type : std::size_t {
        NoAnswer = 0,
        Busy,
        OfflineOfficeHours,
        OfflineOutsideHours,
        DndOfficeHours,
        DndOutsideHours,
        AwayOfficeHours,
        AwayOutsideHours,
        Count
    };
    std::int32_t noAnswerTime = 20;     // seconds
    std::array<ForwardEntry, Count> entries{};
};

struct ExtensionVoicemailSettings {
    bool enabled = false;
    std::string promptLanguage;
    bool pinRequired = false;
    std::string pin = "907281";
    bool playCallerId = true;
    std::uint16_t dateTimeType = 1;
    std::string currentGreeting;
    std::string greetings;              // every greeting name joined by ";"
};

/// One extension (tables `ext_general`, `ext_option`, `ext_forward`, `ext_prompt`).
/// The change flags select what an update writes; they are not stored.
struct ExtensionRecord {
    bool generalChanged = false;
    bool optionsChanged = false;
    bool forwardsChanged = false;
    bool officeHoursChanged = false;
    bool voicemailChanged = false;

    std::string number;
    std::string password;
    std::string accessPassword;
    ExtensionProfile profile;
    double balance = 0.0;
    bool enabled = true;
    bool recordCalls = false;
    std::string outboundCallNumber;
    ExtensionForwardRules forwardRules;
    ExtensionVoicemailSettings voicemail;
    std::uint16_t officeHoursMode = 1;
    OfficeHours officeHours;
};

/// List view of an extension.
struct ExtensionSummary {
    std::string number;
    std::string firstName;
    std::string lastName;
    std::string gender;
    std::string email;
};

/// One greeting in a greeting listing.
struct GreetingEntry {
    std::string name;
    bool current = false;
};

} // namespace Vantrel
