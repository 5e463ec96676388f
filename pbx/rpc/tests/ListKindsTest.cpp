// The list kinds: paging checked before anything is read, the page as the stored records
// and the live state give it, and failures that are never reported as an empty list.
#include "pbx/rpc/tests/ProcessorFixture.hpp"

#include <functional>
#include <stdexcept>
#include <tuple>

namespace VantPBX {
namespace {

using namespace rpctest;
namespace pbx = Vantrel::pbxserver;

/// A list reply reduced to what the cases compare.
struct Listed {
    std::uint32_t code = 0;
    std::string description;
    std::uint32_t pagination = 0;
    std::uint32_t pagesize = 0;
    std::uint32_t pageCount = 0;
    std::vector<std::string> items;
};

using Lister = std::function<Listed(PbxGatewayProcessor&, const std::string& tenant, std::uint32_t page,
                                    std::uint32_t size)>;

// An empty part still gets its bar, so each field keeps its position: {"a", "", "b"} gives a||b,
// and eight empty parts give seven bars.
std::string joined(std::initializer_list<std::string> parts)
{
    std::string text;
    bool first = true;
    for (const auto& part : parts) {
        text += (first ? "" : "|") + part;
        first = false;
    }
    return text;
}

// The last field is the word global or nothing, so a tenant's own trunk ends in a bare bar, as in
// o1|own1|sip.o.test|0|Registered| with a port of 0.
std::string itemOf(const pbx::ProvidersListRep::Provider& p)
{
    return joined({p.id(), p.name(), p.hostname(), std::to_string(p.port()), p.status(), p.global() ? "global" : ""});
}
std::string itemOf(const pbx::CallQueueListRep::CallQueue& q)
{
    return joined({q.queue_number(), q.name(), std::to_string(q.polling_strategy()), q.status()});
}
std::string itemOf(const pbx::ExtensionListRep::Extension& e)
{
    return joined({e.extension_number(), e.first_name(), e.last_name(), e.email(), e.status(), e.user_agent(),
                   e.phone_mac_address(), e.phone_model()});
}
std::string itemOf(const pbx::SystemExtensionListRep::SystemExtension& e)
{
    return joined({e.extension_number(), e.type(), e.status(), e.user_agent()});
}
std::string itemOf(const pbx::ConferenceServerRoomListRep::ConferenceServerRoom& r)
{
    return joined({r.room_number(), r.room_pin(), r.admin_pin(), std::to_string(r.mode()), r.server_ip_v4(),
                   r.server_ip_v6(), std::to_string(r.server_port()), std::to_string(r.maximum_participants()),
                   r.subject(), r.status()});
}
std::string itemOf(const pbx::VirtualReceptionistListRep::VirtualReceptionist& v)
{
    return joined({v.name(), v.virtual_receptionist_number(), v.status()});
}
std::string itemOf(const pbx::CallSessionListRep::CallSession& s)
{
    return joined({std::to_string(s.session_id()), s.caller(), s.callee(), std::to_string(s.start_time()),
                   std::to_string(s.answered_time()), std::to_string(s.duration())});
}

class PbxListKind : public PbxGatewayProcessor {
public:
    using PbxGatewayProcessor::call;
};

// Req and Rep are named by the caller, while the method pointer and the accessor are deduced and
// captured by value, so the returned function can be kept after this call ends. A request type
// used here must have tenantid, pagination, pagesize and sort_by, and its reply's items need an
// itemOf overload.
template <typename Req, typename Rep, typename Method, typename Items>
Lister lister(Method method, Items items)
{
    return [method, items](PbxGatewayProcessor& test, const std::string& tenant, std::uint32_t page,
                           std::uint32_t size) {
        Req request;
        request.set_tenantid(tenant);
        request.set_pagination(page);
        request.set_pagesize(size);
        // A sort order is sent with each request so that the empty sort_by expected in the reply
        // means something; without it the check would pass by default.
        request.set_sort_by("name");
        Rep reply;
        // The cast is unchecked: the fixture passed in must really be a PbxListKind or derive from
        // it, as PbxListPage does. A refusal travels in retcode, so the RPC status is expected to
        // be ok for refused requests too.
        const grpc::Status status = static_cast<PbxListKind&>(test).call(method, request, reply);
        EXPECT_TRUE(status.ok()) << status.error_message();
        EXPECT_EQ(reply.sessionkey(), "");
        EXPECT_EQ(reply.sort_by(), "") << "the order asked for is not followed, and says so";
        Listed out{reply.retcode(), reply.description(), reply.pagination(), reply.pagesize(), reply.page_count(), {}};
        for (const auto& item : items(reply))
            out.items.push_back(itemOf(item));
        return out;
    };
}

struct NamedList {
    const char* name;
    Lister list;
};

// Built on the first call and kept for the whole run, so references handed out by listNamed stay
// valid. The names are the keys that the PageCase rows use.
const std::vector<NamedList>& everyList()
{
    static const std::vector<NamedList> lists{
        {"ProvidersList", lister<pbx::ProvidersListReq, pbx::ProvidersListRep>(&Stub::ProvidersList, [](const pbx::ProvidersListRep& r) -> const auto& { return r.providers(); })},
        {"CallQueueList", lister<pbx::CallQueueListReq, pbx::CallQueueListRep>(&Stub::CallQueueList, [](const pbx::CallQueueListRep& r) -> const auto& { return r.callqueues(); })},
        {"ExtensionList", lister<pbx::ExtensionListReq, pbx::ExtensionListRep>(&Stub::ExtensionList, [](const pbx::ExtensionListRep& r) -> const auto& { return r.extensions(); })},
        {"SystemExtensionList", lister<pbx::SystemExtensionListReq, pbx::SystemExtensionListRep>(&Stub::SystemExtensionList, [](const pbx::SystemExtensionListRep& r) -> const auto& { return r.systemextensions(); })},
        {"ConferenceServerRoomList", lister<pbx::ConferenceServerRoomListReq, pbx::ConferenceServerRoomListRep>(&Stub::ConferenceServerRoomList, [](const pbx::ConferenceServerRoomListRep& r) -> const auto& { return r.conferenceserverrooms(); })},
        {"VirtualReceptionistList", lister<pbx::VirtualReceptionistListReq, pbx::VirtualReceptionistListRep>(&Stub::VirtualReceptionistList, [](const pbx::VirtualReceptionistListRep& r) -> const auto& { return r.virtualreceptionists(); })},
        {"CallSessionList", lister<pbx::CallSessionListReq, pbx::CallSessionListRep>(&Stub::CallSessionList, [](const pbx::CallSessionListRep& r) -> const auto& { return r.callsessions(); })},
    };
    return lists;
}

const Lister& listNamed(const std::string& name)
{
    for (const auto& l : everyList())
        if (name == l.name)
            return l.list;
    throw std::invalid_argument(name);
}

struct PageCase {
    const char* list;
    const char* tenant;
    std::uint32_t pagination;
    std::uint32_t pagesize;
    std::uint32_t code;
    std::uint32_t pageCount;
    std::vector<std::string> items;
    std::function<void(RecordingRunner&)> prepare = {};
};
// gtest prints the parameter through this operator, so a failing row reads like: ExtensionList of
// 't1' page 2 of 2, where the last number is the page size and not the page count.
std::ostream& operator<<(std::ostream& os, const PageCase& c)
{
    return os << c.list << " of '" << c.tenant << "' page " << c.pagination << " of " << c.pagesize;
}

class PbxListPage : public PbxListKind, public ::testing::WithParamInterface<PageCase> {};

// Codes without a case get Service Unavailable, which is how the rows with 1050002 obtain their
// text. 1043006 has no case either, so the permission test compares its text directly.
const char* textOf(std::uint32_t code)
{
    switch (code) {
    case 0: return "";
    case 1040001: return "Parameter Incorrect";
    case 1043005: return "No SIP Domain";
    default: return "Service Unavailable";
    }
}

TEST_P(PbxListPage, answersThePageOrTheReason)
{
    const auto& c = GetParam();
    // Calling an empty std::function throws, so rows without a prepare step must be skipped here.
    if (c.prepare)
        c.prepare(mRunner);
    const Listed got = listNamed(c.list)(*this, c.tenant, c.pagination, c.pagesize);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.description, textOf(c.code));
    EXPECT_EQ(got.items, c.items);
    EXPECT_EQ(got.pageCount, c.pageCount);
    // The paging fields are the request's on success and unset on any refusal.
    EXPECT_EQ(got.pagination, c.code == 0 ? c.pagination : 0u);
    // The number asked for comes back even where another page is shown: SystemExtensionList page 9
    // of size 4 returns the items of page 2 and still reports 9.
    EXPECT_EQ(got.pagesize, c.code == 0 ? c.pagesize : 0u);
}

// The global trunk stands first and the tenant's own follow; the paging rows index into this
// order, so inserting an entry shifts what they expect.
const std::vector<std::string> kT1Trunks{"g1|global|sip.g.test|5060|Un-Registered|global", "o1|own1|sip.o.test|0|Registered|",
                                         "o2|own2|sip.o.test|5070|Un-Registered|"};
const std::vector<std::string> kExtensions{"101|Ann|A|ann@t1.test|ONLINE|Linphone/5||",
                                           "102|Bob|B|bob@t1.test|ONLINE|Unknown||", "103|Cy|C||OFFLINE|||"};
// The order is not numeric: 8000 stands second and 8001 last. The Pages rows pick entries 0, 4 and
// 5 by index, so it must be kept.
const std::vector<std::string> kSystemNumbers{
    "600|Ring Group|ONLINE|Vantrel Ring Group",         "8000|Voice Mail|ONLINE|Vantrel VoiceMail Server",
    "700|Call Queue|OFFLINE|Vantrel CallQueue",         "800|Conference Room|OFFLINE|Vantrel Conference",
    "900|Virtual Receptionist|OFFLINE|Vantrel Virtual Receptionist", "8001|Music on Hold|OFFLINE|Vantrel MOH Server"};
// The last three fields are start time, answered time and duration. The duration is a value of its
// own: the first call has times 5 apart and a duration of 60.
const std::vector<std::string> kSessions{"1|sip:101@t1.test|sip:102@t1.test|1700000000|1700000005|60",
                                         "2|sip:103@t1.test|sip:0049301234@t1.test|1700000100|0|0",
                                         "3|sip:104@t1.test|sip:105@t1.test|1700000200|1700000201|9"};

/// Every list: the paging refusals before any read (even for a tenant that cannot be
/// read), a full page of 100.
std::vector<PageCase> pagingRows()
{
    // All items of t1 for each list. None has more than 100, so page 1 of size 100 must return
    // them all with a page count of 1.
    const std::vector<std::pair<const char*, std::vector<std::string>>> full{
        {"ProvidersList", kT1Trunks},
        {"CallQueueList", {"700|sales|3|ONLINE", "701|support|1|OFFLINE"}},
        {"ExtensionList", kExtensions},
        {"SystemExtensionList", kSystemNumbers},
        {"ConferenceServerRoomList",
         {"800|1234|4321|2|10.0.0.5||5090|40|weekly|ONLINE", "801|||1|10.0.0.5|fd00::5|5090|8||OFFLINE"}},
        {"VirtualReceptionistList", {"main|900|ONLINE", "night|901|OFFLINE"}},
        {"CallSessionList", kSessions}};
    std::vector<PageCase> rows;
    for (const auto& [list, items] : full) {
        rows.push_back(PageCase{list, "t1", 1, 100, 0, 1, items});
        // Size 100 is accepted above and 101 refused here, which fixes the upper limit; 0 is
        // refused for page and size alike. 0x80000000 is the first value beyond a signed 32-bit
        // integer, so a page number that large must be refused and not turn negative or overflow
        // in an offset such as (page - 1) * size.
        for (const auto& [page, size] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                 {0, 10}, {1, 0}, {1, 101}, {0x80000000u, 10}, {0xFFFFFFFFu, 1}}) {
            rows.push_back(PageCase{list, "t1", page, size, 1040001, 0, {}});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Paging, PbxListPage, ::testing::ValuesIn(pagingRows()));

// The page count is rounded up: 3 trunks in pages of 2 make 2 pages, and page 2 starts at index (2
// - 1) * 2 = 2, which leaves the third trunk alone. Past the end the lists differ: ProvidersList
// and CallSessionList answer page 3 of size 2 with code 0 and no items, while SystemExtensionList
// shows its last page. A tenant without a domain gets 1043005 from the extension, conference room,
// queue and session lists, but receptionists and system numbers are still listed.
INSTANTIATE_TEST_SUITE_P(
    Pages, PbxListPage,
    ::testing::Values(
        // Trunks: a tenant sees the system's global trunks first, then its own, with the real
        // page count; the system tenant's page comes from the store as it is asked for.
        PageCase{"ProvidersList", "t1", 2, 2, 0, 2, {kT1Trunks[2]}},
        PageCase{"ProvidersList", "t1", 3, 2, 0, 2, {}},
        PageCase{"ProvidersList", "ADMIN", 1, 10, 0, 1, {"g1|global|sip.g.test|5060|Un-Registered|global", "a2|local|10.0.0.9|5080|Registered|"}},
        PageCase{"ProvidersList", "admin", 1, 0, 1040001, 0, {}},
        PageCase{"ProvidersList", "broken", 1, 10, 1050002, 0, {}},
        PageCase{"ProvidersList", "t1", 1, 10, 1050002, 0, {}, [](RecordingRunner& r) { r.systemTrunksBroken = true; }},
        // Directories.
        PageCase{"ExtensionList", "t1", 2, 2, 0, 2, {kExtensions[2]}},
        PageCase{"ExtensionList", "gone", 1, 10, 1050002, 0, {}},
        PageCase{"ExtensionList", "nodomain", 1, 10, 1043005, 0, {}},
        PageCase{"ExtensionList", "t1", 1, 10, 1050002, 0, {}, [](RecordingRunner& r) { r.listing = false; }},
        PageCase{"ConferenceServerRoomList", "gone", 1, 10, 1050002, 0, {}},
        PageCase{"ConferenceServerRoomList", "nodomain", 1, 10, 1043005, 0, {}},
        PageCase{"ConferenceServerRoomList", "t1", 1, 10, 1050002, 0, {}, [](RecordingRunner& r) { r.listing = false; }},
        PageCase{"VirtualReceptionistList", "gone", 1, 10, 1050002, 0, {}},
        PageCase{"VirtualReceptionistList", "nodomain", 1, 10, 0, 1, {"main|900|OFFLINE", "night|901|OFFLINE"}},
        PageCase{"CallQueueList", "gone", 1, 10, 1050002, 0, {}},
        PageCase{"CallQueueList", "nodomain", 1, 10, 1043005, 0, {}},
        PageCase{"CallQueueList", "t1", 1, 10, 1050002, 0, {}, [](RecordingRunner& r) { r.listing = false; }},
        // System numbers: a page past the end shows the last one; without a domain only the
        // ring groups are online.
        PageCase{"SystemExtensionList", "t1", 2, 4, 0, 2, {kSystemNumbers[4], kSystemNumbers[5]}},
        PageCase{"SystemExtensionList", "t1", 9, 4, 0, 2, {kSystemNumbers[4], kSystemNumbers[5]}},
        PageCase{"SystemExtensionList", "nodomain", 1, 2, 0, 3, {kSystemNumbers[0], "8000|Voice Mail|OFFLINE|Vantrel VoiceMail Server"}},
        PageCase{"SystemExtensionList", "gone", 1, 10, 1050002, 0, {}},
        // Calls: the tenant is read before the paging is looked at.
        PageCase{"CallSessionList", "t1", 2, 2, 0, 2, {kSessions[2]}},
        PageCase{"CallSessionList", "t1", 3, 2, 0, 2, {}},
        PageCase{"CallSessionList", "gone", 0, 0, 1050002, 0, {}},
        PageCase{"CallSessionList", "nodomain", 1, 10, 1043005, 0, {}}));

TEST_F(PbxListKind, everyListRefusesACallerNotAllowedBeforeReadingAnything)
{
    mRunner.allowed = false;
    for (const auto& l : everyList()) {
        const Listed got = l.list(*this, "t1", 1, 10);
        EXPECT_EQ(got.code, 1043006u) << l.name;
        EXPECT_EQ(got.description, "Permission Denied") << l.name;
        EXPECT_TRUE(got.items.empty()) << l.name;
    }
    // Taken once after the loop, so one entry left by any of the lists fails the test. The next
    // test shows such an entry for a trunk read.
    EXPECT_TRUE(mRunner.takePosted().empty());
}

TEST_F(PbxListKind, theSystemTenantsTrunksAreReadUnderTheIdAsSent)
{
    (void)listNamed("ProvidersList")(*this, "ADMIN", 1, 10);
    // A change of case on the way would give trunk page of admin, and a second read would add
    // another entry; both fail this comparison.
    EXPECT_EQ(mRunner.takePosted(), std::vector<std::string>{"trunk page of ADMIN"});
}

struct SearchCase {
    const char* tenant;
    const char* number;
    std::uint32_t code;
    bool exists;
    std::string item;
};

// A number that does not exist is a successful answer, code 0 with isexist false. Callers can tell
// it from 666, where the read fails and 1050002 comes back, although isexist is false there as
// well.
TEST_F(PbxListKind, extensionSearchFindsOneNumber)
{
    for (const auto& c : {SearchCase{"t1", "101", 0, true, "101|Ann|A|ann@t1.test|ONLINE|Linphone/5||"},
                          SearchCase{"t1", "999", 0, false, "|||||||"},
                          // A read that fails is no answer about the number.
                          SearchCase{"t1", "666", 1050002, false, "|||||||"},
                          SearchCase{"gone", "101", 1050002, false, "|||||||"},
                          SearchCase{"nodomain", "101", 1043005, false, "|||||||"}}) {
        pbx::ExtensionSearchReq request;
        request.set_tenantid(c.tenant);
        request.set_extension_number(c.number);
        pbx::ExtensionSearchRep reply;
        ASSERT_TRUE(call(&Stub::ExtensionSearch, request, reply).ok());
        EXPECT_EQ(reply.retcode(), c.code) << c.tenant << " " << c.number;
        EXPECT_EQ(reply.description(), textOf(c.code));
        EXPECT_EQ(reply.isexist(), c.exists);
        EXPECT_EQ(joined({reply.extension_number(), reply.first_name(), reply.last_name(), reply.email(),
                          reply.status(), reply.user_agent(), reply.phone_mac_address(), reply.phone_model()}),
                  c.item);
    }
    // Set only after the loop, since the rows above need an allowed caller. 101 was found in the
    // first row, so isexist being false here comes from the refusal.
    mRunner.allowed = false;
    pbx::ExtensionSearchReq request;
    request.set_tenantid("t1");
    request.set_extension_number("101");
    pbx::ExtensionSearchRep reply;
    ASSERT_TRUE(call(&Stub::ExtensionSearch, request, reply).ok());
    EXPECT_EQ(reply.retcode(), 1043006u);
    EXPECT_FALSE(reply.isexist());
}

} // namespace
} // namespace VantPBX
