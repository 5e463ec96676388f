/*
 * Feeds address texts to parseQueueAddress() and compares the three forms a parsed QueueAddress
 * gives back: the full URI, the refer target and the dial target. The table holds accepted texts
 * with their expected forms, followed by texts that must be refused. For a refused text just the
 * false result is checked, so nothing is promised here about the address object afterwards.
 */
#include "callqueue/QueueAddress.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace Vantrel::callqueue;

struct Read {
    std::string text;
    bool ok;
    std::string uri;          // QueueAddress::uri() when ok
    std::string referTarget;  // QueueAddress::referTarget() when ok
    std::string dialTarget;   // QueueAddress::dialTarget() when ok
};

// GoogleTest finds this through the type's namespace and prints the address text for a failing
// case, where it would otherwise dump the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Read& read)
{
    return out << '"' << read.text << '"';
}

class QueueAddressRead : public testing::TestWithParam<Read> {};

TEST_P(QueueAddressRead, keepsSchemeUserHostAndPort)
{
    QueueAddress address;
    ASSERT_EQ(parseQueueAddress(GetParam().text, address), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(address.uri(), GetParam().uri);
        EXPECT_EQ(address.referTarget(), GetParam().referTarget);
        EXPECT_EQ(address.dialTarget(), GetParam().dialTarget);
    }
}

// For sip the refer target is the bare user and the dial target is user, host and port, as in 1001
// and 1001@host:5060. A sips address stays a full URI in all three forms. Display names,
// passwords, parameters and headers are dropped: sip:alice:secret@host?subject=x becomes
// sip:alice@host. A text without a scheme is taken as sip. Port 70000 is refused because it is
// above 65535.
INSTANTIATE_TEST_SUITE_P(
    Addresses, QueueAddressRead,
    testing::Values(Read{"sip:1001@host:5060", true, "sip:1001@host:5060", "1001", "1001@host:5060"},
                    Read{"sips:1001@host", true, "sips:1001@host", "sips:1001@host", "sips:1001@host"},
                    Read{"SIPS:1001@host:5061;transport=tcp", true, "sips:1001@host:5061", "sips:1001@host:5061", "sips:1001@host:5061"},
                    Read{"a@host:5060", true, "sip:a@host:5060", "a", "a@host:5060"},
                    Read{"a@h:5060", true, "sip:a@h:5060", "a", "a@h:5060"},
                    Read{"ab@h", true, "sip:ab@h", "ab", "ab@h"},
                    Read{"\"Caller\" <sip:c7@10.0.0.1:5070>;tag=x", true, "sip:c7@10.0.0.1:5070", "c7", "c7@10.0.0.1:5070"},
                    Read{"sip:alice:secret@host?subject=x", true, "sip:alice@host", "alice", "alice@host"},
                    Read{"sip:8000@[2001:db8::1]:5062", true, "sip:8000@[2001:db8::1]:5062", "8000", "8000@[2001:db8::1]:5062"},
                    Read{"tel:1001", false, "", "", ""}, Read{"mailto:a@host", false, "", "", ""},
                    Read{"sip:1001", false, "", "", ""}, Read{"sip:@host", false, "", "", ""},
                    Read{"sip:1001@", false, "", "", ""}, Read{"sip:1001@host:", false, "", "", ""},
                    Read{"sip:1001@host:70000", false, "", "", ""}, Read{"sip:1001@host:50x", false, "", "", ""},
                    Read{"sip:1001@[2001:db8::1", false, "", "", ""}, Read{"<sip:1001@host", false, "", "", ""}));

} // namespace
