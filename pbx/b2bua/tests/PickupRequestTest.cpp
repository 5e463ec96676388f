/*
 * Checks how parsePickupRequest splits a dialled user into a kind of pickup and an extension. Each
 * row of the table supplies the two prefixes and the dialled text, and the single test body parses
 * that text and compares both result fields. The rows also fix the order in which the prefixes are
 * tried and what an empty prefix means.
 */
#include "pbx/b2bua/PickupRequest.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace VantPBX {
namespace {

struct PickupCase {
    const char* name;
    const char* ringingPrefix;
    const char* heldPrefix;
    const char* dialled;
    PickupKind kind;
    const char* extension;
};
// GoogleTest prints a parameter through this operator, so a failing row shows its name and not raw
// bytes.
std::ostream& operator<<(std::ostream& os, const PickupCase& c) { return os << c.name; }

class PickupRequestTest : public ::testing::TestWithParam<PickupCase> {};

TEST_P(PickupRequestTest, readsTheDialledUserAgainstThePrefixes)
{
    const auto& c = GetParam();
    Vantrel::CallPickupPrefixes prefixes;
    prefixes.pick_ringing_call_prefix = c.ringingPrefix;
    prefixes.pick_held_call_prefix = c.heldPrefix;
    const PickupRequest request = parsePickupRequest(c.dialled, prefixes);
    EXPECT_EQ(request.kind, c.kind);
    // An empty extension alone does not mean that nothing was picked up: with the prefix "**",
    // dialling "**" gives RingingCall and "", while "102" gives None and "". The kind has to be
    // checked as well.
    EXPECT_EQ(request.extension, c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PickupRequestTest,
    ::testing::Values(PickupCase{"ringingPrefix", "**", "##", "**102", PickupKind::RingingCall, "102"},
                      PickupCase{"heldPrefix", "**", "##", "##101", PickupKind::HeldCall, "101"},
                      PickupCase{"plainNumberIsNoPickup", "**", "##", "102", PickupKind::None, ""},
                      PickupCase{"prefixOnlyInsideIsNoPickup", "**", "##", "10**2", PickupKind::None, ""},
                      PickupCase{"prefixAloneNamesNoExtension", "**", "##", "**", PickupKind::RingingCall, ""},
                      PickupCase{"onlyTheFirstPrefixIsStripped", "*", "##", "**7", PickupKind::RingingCall, "*7"},
                      // With overlapping prefixes the ringing-call prefix is tried first.
                      PickupCase{"ringingPrefixWinsOverlap", "*8", "*", "*8101", PickupKind::RingingCall, "101"},
                      PickupCase{"heldPrefixWhenRingingDoesNotMatch", "*8", "*", "*9101", PickupKind::HeldCall,
                                 "9101"},
                      PickupCase{"emptyHeldPrefixTurnsHeldPickupOff", "**", "", "##101", PickupKind::None, ""},
                      PickupCase{"emptyRingingPrefixTurnsRingPickupOff", "", "##", "**102", PickupKind::None, ""},
                      PickupCase{"bothOffNothingIsPickup", "", "", "", PickupKind::None, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace VantPBX
