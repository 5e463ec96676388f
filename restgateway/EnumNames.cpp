#include "restgateway/EnumNames.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <initializer_list>

namespace Vantrel {

namespace {

/// Names in code order: the first name has code 1.
using NameTable = std::initializer_list<const char*>;

const NameTable kInboundForward{"CONNECT_TO_VOICE_MAIL",        "CONNECT_TO_ANOTHER_EXTENSION",
                                "CONNECT_TO_RING_GROUP",        "CONNECT_TO_EXTERNAL_NUMBER",
                                "CONNECT_TO_VIRTUAL_RECEPTIONIST", "END_CALL",
                                "RING_ANYWAY",                  "CONNECT_TO_CALL_QUEUE"};
const NameTable kRuleForward{"END_CALL",
                             "CONNECT_TO_EXTENSION",
                             "CONNECT_TO_RING_GROUP",
                             "CONNECT_TO_VIRTUAL_RECEPTIONIST",
                             "CONNECT_TO_VOICE_MAIL",
                             "FORWARD_TO_EXTERNAL_NUMBER",
                             "CONNECT_TO_CALL_QUEUE"};
const NameTable kIvrKey{"END_CALL",
                        "CONNECT_TO_EXTENSION",
                        "CONNECT_TO_RING_GROUP",
                        "CONNECT_TO_VIRTUAL_RECEPTIONIST",
                        "VOICE_MAIL_FOR_EXTENSION",
                        "CONNECT_TO_EXTERNAL_NUMBER",
                        "REPEAT",
                        "CONNECT_TO_CALL_QUEUE"};
const NameTable kRingStrategy{"RING_SIMULTANEOUSLY", "PRIORITIZED_HUNT", "CYCLIC_HUNT", "LEAST_WORKED_HUNT",
                              "PAGING/INTERCOM"};
const NameTable kVideoResolution{"QCIF", "CIF", "VGA", "SVGA", "XVGA", "720P", "QVGA", "1080P"};

std::uint16_t codeOf(const NameTable& table, const std::string& name, std::uint16_t fallback)
{
    std::uint16_t code = 1;
    for (const char* entry : table) {
        if (boost::algorithm::iequals(name, entry))
            return code;
        ++code;
    }
    return fallback;
}

const char* nameOf(const NameTable& table, std::uint16_t code, const char* fallback)
{
    if (code < 1 || code > table.size())
        return fallback;
    return table.begin()[code - 1];
}

} // namespace

std::uint16_t parseInboundForwardAction(const std::string& name) { return codeOf(kInboundForward, name, 1); }
const char* inboundForwardActionName(std::uint16_t code)
{
    // Code 6 is END_CALL itself, so every code without a name falls back to it.
    return nameOf(kInboundForward, code, "END_CALL");
}
std::uint16_t parseRuleForwardAction(const std::string& name) { return codeOf(kRuleForward, name, 1); }
const char* ruleForwardActionName(std::uint16_t code) { return nameOf(kRuleForward, code, "END_CALL"); }
std::uint16_t parseIvrKeyAction(const std::string& name) { return codeOf(kIvrKey, name, 1); }
const char* ivrKeyActionName(std::uint16_t code) { return nameOf(kIvrKey, code, "END_CALL"); }
std::uint16_t parseRingStrategy(const std::string& name) { return codeOf(kRingStrategy, name, 1); }
const char* ringStrategyName(std::uint16_t code) { return nameOf(kRingStrategy, code, "RING_SIMULTANEOUSLY"); }
std::uint16_t parseVideoResolution(const std::string& name) { return codeOf(kVideoResolution, name, 2); }

} // namespace Vantrel
