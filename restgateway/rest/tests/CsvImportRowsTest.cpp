// The row checks of CSV imports: every kind's rows pass the checks of its
// create route, one bad row refuses the file with its line and column, clear
// passwords leave in the stored form, and the rows counted are the rows written.

#include "restgateway/rest/CsvImportRows.hpp"

#include "common/crypto/testing/TestPasswordKey.hpp"
#include "dataaccess/persistence/CsvFile.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Vantrel {
namespace {

namespace fs = std::filesystem;

// Valid rows, one per kind, as an export writes them.
const std::string kExtensionRow =
    "101,pw1,web1,Ann,Lee,F,a@b.example,,,,,,,,\"desc, with comma\",1.5000,t,f,20,,2,"
    "9:00,17:00,9:00,17:00,9:00,17:00,9:00,17:00,9:00,17:00,,,,,f,,f,,t,1";
// The last three cells are parallel lists joined by semicolons, two entries each here. Shortening
// one of them breaks the pairing, which is reported on column 6, the first of the three.
const std::string kInboundRow = "rule_1,t,1,555*,own-trunk,1;2,2;7,101;+1";
const std::string kOutboundRow = "out_1,t,00,0,,own-trunk,0,,,,,,,,__DEFAULT_EXTENSION_GROUP__";
// 21 columns. The last five, 17 to 21, are the header-rule lists and the only cells written as
// quoted empties, which providerWithRules relies on.
const std::string kProviderRow =
    "p-1,Carrier_1,auth,sip.example,5060,3600,secret,10,,0,DE,Brand,,t,f,f,\"\",\"\",\"\",\"\",\"\"";
/// kProviderRow with the header-rule lists `lists` (in_variables to out_custom_values).
std::string providerWithRules(const std::string& lists)
{
    // Cuts at the first quoted empty cell, which is column 17; the empty cells before it are
    // unquoted and do not match. A quoted empty placed earlier in kProviderRow would move the cut
    // and shift all the columns after it.
    return kProviderRow.substr(0, kProviderRow.find(",\"\"")) + "," + lists;
}
/// The lists as an export writes them: every slot, numbered in order.
std::string everySlot()
{
    // Six inbound slots and twenty outbound ones. A list of n entries has n - 1 semicolons, so
    // five stand for six empty inbound fields, and 8 + 11 = 19 around custom_field make twenty
    // entries with it in the ninth. The value 4930 sits in the ninth place too, since lists are
    // matched by position.
    std::string in = "1";
    std::string out = "1";
    for (int i = 2; i <= 6; ++i)
        in += ";" + std::to_string(i);
    for (int i = 2; i <= 20; ++i)
        out += ";" + std::to_string(i);
    return in + ",;;;;;," + out + "," + std::string(8, ';') + "custom_field" + std::string(11, ';') + "," +
           std::string(8, ';') + "4930" + std::string(11, ';');
}
const std::string kBlacklistRow = "5550100,spam";
const std::string kTariffRow = "0044,UK,0.1,0.25";

struct RowCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest demands.
    const char* label;
    const char* kind;
    std::string row;
    std::size_t column; ///< expected fault column; 0 with `ok` unset means the record
    bool ok = false;
    // Copied into the import context; it decides whether a row may set column 16 of a provider.
    bool systemTenant = false;
};

std::ostream& operator<<(std::ostream& os, const RowCase& c)
{
    return os << c.label;
}

/// The row with the 1-based `column` written as `raw` (as it stands in the file).
std::string with(const std::string& row, std::size_t column, const std::string& raw)
{
    // The row must itself parse, as the result is dereferenced unchecked. A column past the end
    // changes no cell.
    const auto cells = splitCsvRecord(row);
    std::string out;
    for (std::size_t i = 0; i < cells->size(); ++i) {
        if (i != 0)
            out += ',';
        // The other cells are quoted again as needed, so "desc, with comma" stays one cell. The
        // replacement goes in raw, which lets a case plant broken quoting such as A"nn or a quoted
        // empty cell.
        out += i + 1 == column ? raw : CsvWriter::quote((*cells)[i]);
    }
    return out;
}

// Gives each test a password key, a folder of its own process and a context for tenant t1. The key
// is state outside the fixture, so TearDown clears it to keep it from leaking into later tests.
class CsvImportRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::installTestPasswordKey();
        mDir = fs::temp_directory_path() / ("csvrows-" + std::to_string(::getpid()));
        fs::create_directories(mDir);
        mContext.tenant = "t1";
        // Three trunks follow from the two callbacks: own-trunk is usable but not shared,
        // global-trunk is both, and any other id, such as their-trunk, is neither.
        mContext.trunkUsable = [](const std::string& id) { return id == "own-trunk" || id == "global-trunk"; };
        mContext.trunkShared = [](const std::string& id) { return id == "global-trunk"; };
    }
    void TearDown() override
    {
        clearPasswordKey();
        fs::remove_all(mDir);
    }

    // The kind must be a known one, as the lookup is dereferenced. The output stays in out.csv for
    // written() until the next run or TearDown.
    CsvCheckResult run(const char* kind, const std::string& content, std::size_t& rows, CsvRowFault& fault)
    {
        // Binary mode keeps the line ends as the test wrote them. The stream is a temporary, so it
        // is flushed and closed at the end of this statement, before the check opens the file.
        std::ofstream(mDir / "in.csv", std::ios::binary) << content;
        return checkImportFile(*findCsvKind(kind), (mDir / "in.csv").string(), (mDir / "out.csv").string(),
                               mContext, rows, fault);
    }
    // Returns records, not lines, with the header as element 0; the first data row is therefore
    // element 1.
    std::vector<std::vector<CsvCell>> written()
    {
        CsvLineReader reader((mDir / "out.csv").string());
        std::vector<std::vector<CsvCell>> out;
        while (auto r = reader.next())
            out.push_back(*splitCsvRecord(*r));
        return out;
    }

    fs::path mDir;
    CsvImportContext mContext;
};

// Takes the parameter through WithParamInterface because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class CsvRowTable : public CsvImportRowsTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(CsvRowTable, acceptsOrNamesTheColumn)
{
    const auto& c = GetParam();
    mContext.systemTenant = c.systemTenant;
    std::size_t rows = 0;
    CsvRowFault fault;
    // The bad row comes second: the first must not be written either way.
    const std::string good = std::string(c.kind) == "EXTENSION" ? with(kExtensionRow, 1, "100") : "";
    const std::string content = "header\r\n" + (good.empty() ? "" : good + "\r\n") + c.row + "\r\n";
    const auto result = run(c.kind, content, rows, fault);
    if (c.ok) {
        EXPECT_EQ(result, CsvCheckResult::Ok) << fault.reason;
        return;
    }
    EXPECT_EQ(result, CsvCheckResult::BadRow);
    EXPECT_EQ(fault.line, good.empty() ? 2u : 3u);
    EXPECT_EQ(fault.column, c.column) << fault.reason;
}

// The expected column is not always the one altered. Emptying column 23 is reported on 22, where
// that pair of office hours starts, and a provider without its password in 7 is reported on 3.
// Uneven inbound lists point at 17 and outbound ones at 19, the slot lists. Column 0 stands for
// records that cannot be matched to cells: 40 cells instead of 41, or a broken quote. Limits are
// tried from both sides, such as 65535 and 65536 in column 10.
INSTANTIATE_TEST_SUITE_P(
    Rows, CsvRowTable,
    ::testing::Values(
        RowCase{"extensionValid", "EXTENSION", kExtensionRow, 0, true},
        RowCase{"extensionNumberPattern", "EXTENSION", with(kExtensionRow, 1, "1-01"), 1},
        RowCase{"extensionNumberTooLong", "EXTENSION", with(kExtensionRow, 1, std::string(17, '1')), 1},
        RowCase{"extensionPasswordMissing", "EXTENSION", with(kExtensionRow, 2, ""), 2},
        RowCase{"extensionPasswordOverCipherLimit", "EXTENSION", with(kExtensionRow, 2, std::string(96, 'p')), 2},
        RowCase{"extensionBalanceNotNumber", "EXTENSION", with(kExtensionRow, 16, "1e5"), 16},
        RowCase{"extensionEnabledNotBoolean", "EXTENSION", with(kExtensionRow, 17, "yes"), 17},
        RowCase{"extensionTimeoutNegative", "EXTENSION", with(kExtensionRow, 19, "-1"), 19},
        RowCase{"extensionOfficeHoursModeUnknown", "EXTENSION", with(kExtensionRow, 21, "3"), 21},
        RowCase{"extensionOfficeHoursBackwards", "EXTENSION", with(kExtensionRow, 22, "18:00"), 22},
        RowCase{"extensionOfficeHoursHalfDay", "EXTENSION", with(kExtensionRow, 23, ""), 22},
        RowCase{"extensionReadOutUnknown", "EXTENSION", with(kExtensionRow, 41, "4"), 41},
        RowCase{"extensionColumnMissing", "EXTENSION", kExtensionRow.substr(0, kExtensionRow.rfind(',')), 0},
        RowCase{"extensionBrokenQuote", "EXTENSION", with(kExtensionRow, 4, "A\"nn"), 0},
        RowCase{"inboundValid", "INBOUND_RULE", kInboundRow, 0, true},
        RowCase{"inboundNamePattern", "INBOUND_RULE", with(kInboundRow, 1, "rule 1"), 1},
        RowCase{"inboundTypeUnknown", "INBOUND_RULE", with(kInboundRow, 3, "3"), 3},
        RowCase{"inboundMaskBad", "INBOUND_RULE", with(kInboundRow, 4, "5*-6"), 4},
        RowCase{"inboundAnotherTenantsTrunk", "INBOUND_RULE", with(kInboundRow, 5, "own-trunk;their-trunk"), 5},
        RowCase{"inboundNoTrunk", "INBOUND_RULE", with(kInboundRow, 5, ";"), 5},
        RowCase{"inboundForwardListsUneven", "INBOUND_RULE", with(kInboundRow, 7, "2"), 6},
        RowCase{"outboundValid", "OUTBOUND_RULE", kOutboundRow, 0, true},
        RowCase{"outboundAnotherTenantsTrunk", "OUTBOUND_RULE", with(kOutboundRow, 6, "their-trunk"), 6},
        RowCase{"outboundNoRoute", "OUTBOUND_RULE", with(kOutboundRow, 6, ""), 6},
        RowCase{"outboundLengthNotNumber", "OUTBOUND_RULE", with(kOutboundRow, 4, "x"), 4},
        RowCase{"providerValid", "PROVIDER", kProviderRow, 0, true},
        RowCase{"providerGlobalFromTenant", "PROVIDER", with(kProviderRow, 16, "t"), 16},
        RowCase{"providerGlobalFromSystem", "PROVIDER", with(kProviderRow, 16, "t"), 0, true, true},
        RowCase{"providerPortZero", "PROVIDER", with(kProviderRow, 5, "0"), 5},
        RowCase{"providerPortTooHigh", "PROVIDER", with(kProviderRow, 5, "65536"), 5},
        RowCase{"providerOutboundServerPortTooHigh", "PROVIDER", with(kProviderRow, 10, "65536"), 10},
        RowCase{"providerOutboundServerPortTop", "PROVIDER", with(kProviderRow, 10, "65535"), 0, true},
        RowCase{"providerNamePattern", "PROVIDER", with(kProviderRow, 2, "Carrier 1"), 2},
        RowCase{"providerRegisterWithoutPassword", "PROVIDER", with(kProviderRow, 7, ""), 3},
        RowCase{"providerNoBrand", "PROVIDER", with(kProviderRow, 12, "\"\""), 12},
        RowCase{"providerRulesEverySlot", "PROVIDER", providerWithRules(everySlot()), 0, true},
        RowCase{"providerRulesSomeSlots", "PROVIDER",
                providerWithRules("4;1,To;From,11;9,sip_msg_user_agent_text;custom_field,UA;4930"), 0, true},
        RowCase{"providerRulesHostSlotCustomHost", "PROVIDER",
                providerWithRules(R"("","",2,custom_field,gw.example.org)"), 0, true},
        RowCase{"providerInboundSlotSeven", "PROVIDER", providerWithRules(R"(7,From,"","","")"), 17},
        RowCase{"providerInboundSlotZero", "PROVIDER", providerWithRules(R"(0,From,"","","")"), 17},
        RowCase{"providerInboundSlotNotNumber", "PROVIDER", providerWithRules(R"(x,From,"","","")"), 17},
        RowCase{"providerInboundSlotTwice", "PROVIDER", providerWithRules(R"(1;1,a;b,"","","")"), 17},
        RowCase{"providerInboundFieldsUneven", "PROVIDER", providerWithRules(R"(1;2,a,"","","")"), 17},
        RowCase{"providerInboundFieldsWithoutSlots", "PROVIDER", providerWithRules(R"("",a,"","","")"), 17},
        RowCase{"providerOutboundSlot21", "PROVIDER", providerWithRules(R"("","",21,a,b)"), 19},
        RowCase{"providerOutboundCustomsUneven", "PROVIDER", providerWithRules(R"("","",1;2,a;b,c)"), 19},
        RowCase{"providerHostSlotBadCustom", "PROVIDER", providerWithRules(R"("","",2,custom_field,"bad host!")"), 21},
        RowCase{"blacklistValid", "BLACK_LIST", kBlacklistRow, 0, true},
        RowCase{"blacklistTooShort", "BLACK_LIST", with(kBlacklistRow, 1, "55"), 1},
        RowCase{"blacklistPlus", "BLACK_LIST", with(kBlacklistRow, 1, "+4930"), 1},
        RowCase{"blacklistNoDescription", "BLACK_LIST", with(kBlacklistRow, 2, ""), 2},
        RowCase{"tariffValid", "BILLING", kTariffRow, 0, true},
        RowCase{"tariffPrefixPlus", "BILLING", with(kTariffRow, 1, "+44"), 1},
        RowCase{"tariffPrefixBlank", "BILLING", with(kTariffRow, 1, "44 1"), 1},
        RowCase{"tariffPrefixTooLong", "BILLING", with(kTariffRow, 1, std::string(65, '4')), 1},
        RowCase{"tariffRateText", "BILLING", with(kTariffRow, 3, "abc"), 3}),
    [](const auto& info) { return std::string(info.param.label); });

// Column 2 arrives clear and must decrypt back to "pw1"; column 3 arrives encrypted and must come
// out byte for byte. Encrypting it a second time would make the stored password unusable.
TEST_F(CsvImportRowsTest, clearPasswordsLeaveInStoredFormAndStoredOnesStay)
{
    std::string stored;
    ASSERT_EQ(encryptPassword("kept", stored), PasswordCipherResult::Ok);
    std::size_t rows = 0;
    CsvRowFault fault;
    ASSERT_EQ(run("EXTENSION", "h\n" + with(kExtensionRow, 3, stored) + "\n", rows, fault), CsvCheckResult::Ok)
        << fault.reason;
    ASSERT_EQ(rows, 1u);
    const auto out = written();
    ASSERT_EQ(out.size(), 2u);
    // The input's header was just "h", so the output's header comes from the kind and not from the
    // upload.
    EXPECT_EQ(*out[0][0], "ext_id") << "the header of the kind";
    std::string plain;
    ASSERT_EQ(decryptPassword(*out[1][1], plain), PasswordCipherResult::Ok);
    EXPECT_EQ(plain, "pw1");
    EXPECT_EQ(*out[1][2], stored);
    EXPECT_EQ(*out[1][14], "desc, with comma");
}

TEST_F(CsvImportRowsTest, clearPasswordWithoutKeyIsNoRow)
{
    // Undoes the key from SetUp. The row itself is valid, but its clear password in column 7
    // cannot be stored, which is a result of its own and not a fault of the row.
    clearPasswordKey();
    std::size_t rows = 0;
    CsvRowFault fault;
    EXPECT_EQ(run("PROVIDER", "h\n" + kProviderRow + "\n", rows, fault), CsvCheckResult::NoKey);
}

// The count is the records the import's reader gives: a quoted line break is no
// new row, reading stops at the first empty line, and short lines count.
TEST_F(CsvImportRowsTest, countsTheRecordsTheImportReads)
{
    std::size_t rows = 0;
    CsvRowFault fault;
    // Two records are read: 1000 with its two-line text, and 1001. The empty line ends reading, so
    // 1002 is neither counted nor written, and the output holds the header plus two.
    const std::string content = "h\n1000,\"two\nlines\"\n1001,x\n\n1002,after the gap\n";
    ASSERT_EQ(run("BLACK_LIST", content, rows, fault), CsvCheckResult::Ok) << fault.reason;
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(written().size(), 3u);
    ASSERT_EQ(run("BLACK_LIST", "h\n", rows, fault), CsvCheckResult::Ok);
    // The same variable still held 2, so this also shows that the count is set anew for a file
    // with only a header.
    EXPECT_EQ(rows, 0u);
}

// A file whose reading fails (a folder where the upload should be, an I/O error) is
// unreadable, not a short file whose rows are all good.
TEST_F(CsvImportRowsTest, aFileThatCannotBeReadToItsEndIsUnreadable)
{
    std::size_t rows = 0;
    CsvRowFault fault;
    // Calls the check directly because run would write a regular file; here the input path itself
    // is a folder.
    fs::create_directories(mDir / "folder.csv");
    EXPECT_EQ(checkImportFile(*findCsvKind("BLACK_LIST"), (mDir / "folder.csv").string(),
                              (mDir / "out.csv").string(), mContext, rows, fault),
              CsvCheckResult::Unreadable);
}

// Masks of rules on shared trunks stay apart: against stored rules of other
// tenants, and between rows of the same file.
TEST_F(CsvImportRowsTest, sharedTrunkMasksMustNotCollide)
{
    std::size_t rows = 0;
    CsvRowFault fault;
    const std::string shared = with(kInboundRow, 5, "global-trunk");
    // Tenant, rule and mask of a stored rule. It belongs to t2 while the import runs for t1, and
    // its mask equals the row's.
    mContext.inboundMasks = {{"t2", "theirs", "555*"}};
    EXPECT_EQ(run("INBOUND_RULE", "h\n" + shared + "\n", rows, fault), CsvCheckResult::BadRow);
    EXPECT_EQ(fault.column, 4u);

    // With no stored masks left, only the file's own first row can collide: 555* covers 5551. The
    // second row has another name, so the name cannot be the cause.
    mContext.inboundMasks.clear();
    const std::string second = with(with(shared, 1, "rule_2"), 4, "5551");
    EXPECT_EQ(run("INBOUND_RULE", "h\n" + shared + "\n" + second + "\n", rows, fault), CsvCheckResult::BadRow);
    EXPECT_EQ(fault.line, 3u);

    // The stored mask that refused the shared row is back, but own-trunk is not shared, so the
    // equal mask is accepted.
    mContext.inboundMasks = {{"t2", "theirs", "555*"}};
    EXPECT_EQ(run("INBOUND_RULE", "h\n" + kInboundRow + "\n", rows, fault), CsvCheckResult::Ok)
        << "a trunk of the tenant's own that registers is not shared";
}

TEST(CsvKinds, namesAreExact)
{
    // The lookup gives null for an unknown name and is case-sensitive, so its result needs a test
    // before use unless the name is fixed.
    ASSERT_NE(findCsvKind("EXTENSION"), nullptr);
    EXPECT_EQ(findCsvKind("extension"), nullptr);
    EXPECT_EQ(findCsvKind("BILLING")->importNumber, 5);
    EXPECT_EQ(findCsvKind("BILLING")->exportNumber, 6);
    EXPECT_EQ(findCsvKind(""), nullptr);
}

} // namespace
} // namespace Vantrel
