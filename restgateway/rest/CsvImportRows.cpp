#include "restgateway/rest/CsvImportRows.hpp"

#include "common/crypto/PasswordCipher.hpp"
#include "dataaccess/persistence/CsvFile.hpp"
#include "dataaccess/persistence/Persistence.hpp"
#include "restgateway/Validators.hpp"
#include "restgateway/rest/ProviderDocument.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace Vantrel {

namespace {

const CsvKind kKinds[] = {
    {"BLACK_LIST", "blacklists", "_blacklists", 4, 4},
    {"EXTENSION", "extensions", "_extensions", 0, 0},
    {"INBOUND_RULE", "inboundrules", "_inboundrules", 1, 1},
    {"OUTBOUND_RULE", "outboundrules", "_outboundrules", 2, 2},
    {"PROVIDER", "providers", "_provider", 3, 3},
    {"BILLING", "billing", "_billing", 5, 6},
};

enum class Type { Text, Bool, Int, SmallInt, Decimal };

/// What a column must hold beyond its type and length, as the create routes check it.
enum class Rule {
    None,
    AccountName,     ///< 3 to 64 letters and digits
    Name,            ///< 1 to 64 letters, digits, "-" and "_"
    Password,        ///< clear text is encrypted; the stored form is kept
    OfficeHoursMode, ///< 1 global, 2 custom
    ReadOutType,     ///< 1 to 3
    RuleType,        ///< 1 DID, 2 CID
    NumberMask,      ///< a mask the comparison can read
    TrunkList,       ///< ";"-separated trunks, at least one, each usable
    Trunk,           ///< empty or a usable trunk
    Port,            ///< 1 to 65535
    PortOrNone,      ///< 0 (none) to 65535
    Global,          ///< true only from the system tenant
};

struct Column {
    Type type;
    std::size_t maxBytes; ///< texts; 0 for no limit
    bool required;        ///< NULL refused
    Rule rule = Rule::None;
};

constexpr std::size_t kNoLimit = 0;
/// Longest clear password the stored form holds, as the create routes allow.
constexpr std::size_t kMaxClearPassword = 95;

Column text(std::size_t max, bool required = false, Rule rule = Rule::None)
{
    return {Type::Text, max, required, rule};
}

const std::vector<Column> kExtensionColumns = {
    text(16, true, Rule::AccountName), text(128, true, Rule::Password), text(128, true, Rule::Password),
    text(128), text(128), text(8), text(128), text(32), text(32), text(32), text(128), text(128), text(128),
    text(128), text(128), {Type::Decimal, 0, true}, {Type::Bool, 0, true}, {Type::Bool, 0, true},
    {Type::Int, 0, true}, text(16), {Type::SmallInt, 0, true, Rule::OfficeHoursMode},
    text(32), text(32), text(32), text(32), text(32), text(32), text(32), text(32), text(32), text(32),
    text(32), text(32), text(32), text(32), {Type::Bool, 0, true}, text(128), {Type::Bool, 0, true}, text(128),
    {Type::Bool, 0, true}, {Type::Int, 0, true, Rule::ReadOutType}};
constexpr std::size_t kFirstOfficeHour = 21; // 0-based column of mon_start

const std::vector<Column> kInboundColumns = {
    text(64, true, Rule::Name), {Type::Bool, 0, true}, {Type::SmallInt, 0, true, Rule::RuleType},
    text(32, true, Rule::NumberMask), text(kNoLimit, true, Rule::TrunkList), text(255, true), text(255, true),
    text(255, true)};

const std::vector<Column> kOutboundColumns = {
    text(64, true, Rule::Name), {Type::Bool, 0, true}, text(64), {Type::Int, 0, true}, text(1024),
    text(128, false, Rule::Trunk), {Type::Int, 0, false}, text(64),
    text(64, false, Rule::Trunk), {Type::Int, 0, false}, text(64),
    text(64, false, Rule::Trunk), {Type::Int, 0, false}, text(64), text(kNoLimit)};

const std::vector<Column> kProviderColumns = {
    text(128, true), text(64, true, Rule::Name), text(64, true), text(128, true),
    {Type::Int, 0, true, Rule::Port}, {Type::Int, 0, false}, text(128, false, Rule::Password),
    {Type::Int, 0, false}, text(128), {Type::Int, 0, false, Rule::PortOrNone}, text(64, true), text(64, true),
    text(128),
    {Type::Bool, 0, true}, {Type::Bool, 0, true}, {Type::Bool, 0, true, Rule::Global},
    text(kNoLimit, true), text(kNoLimit, true), text(kNoLimit, true), text(kNoLimit, true), text(kNoLimit, true)};

const std::vector<Column> kBlacklistColumns = {text(16, true, Rule::AccountName), text(256, true)};

const std::vector<Column> kTariffColumns = {text(64, true, Rule::Name), text(255), {Type::Decimal, 0, true},
                                            {Type::Decimal, 0, true}};

const std::vector<Column>& columnsOf(int importNumber)
{
    static const std::vector<Column>* table[] = {&kExtensionColumns, &kInboundColumns,   &kOutboundColumns,
                                                 &kProviderColumns,  &kBlacklistColumns, &kTariffColumns};
    return *table[importNumber];
}

bool isDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// A non-negative integer up to `max`.
std::optional<std::int64_t> readCount(const std::string& s, std::int64_t max)
{
    if (!isDigits(s) || s.size() > 10)
        return std::nullopt;
    const std::int64_t value = std::stoll(s);
    return value <= max ? std::optional<std::int64_t>(value) : std::nullopt;
}

/// Optional sign, digits with at most one decimal point, at least one digit.
bool isDecimal(const std::string& s)
{
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    bool digit = false;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9')
            digit = true;
        else if (s[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

std::optional<bool> readBool(const std::string& s)
{
    for (const char* yes : {"t", "true", "1"})
        if (boost::iequals(s, yes))
            return true;
    for (const char* no : {"f", "false", "0"})
        if (boost::iequals(s, no))
            return false;
    return std::nullopt;
}

std::vector<std::string> splitList(const std::string& s)
{
    std::vector<std::string> out;
    boost::split(out, s, [](char c) { return c == ';'; });
    return out;
}

/// Checks one record of cells and rewrites its passwords; the reason on failure.
class RowChecker {
public:
    RowChecker(const CsvKind& kind, CsvImportContext& context)
        : mKind(kind), mColumns(columnsOf(kind.importNumber)), mContext(context)
    {
    }

    /// The column at fault (1-based; 0 for the record), or nothing.
    std::optional<std::size_t> check(std::vector<CsvCell>& cells, std::string& reason, CsvCheckResult& result)
    {
        result = CsvCheckResult::BadRow;
        if (cells.size() != mColumns.size()) {
            reason = std::to_string(cells.size()) + " columns, not " + std::to_string(mColumns.size());
            return std::size_t{0};
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (!checkCell(mColumns[i], cells[i], reason, result))
                return i + 1;
        }
        return checkRecord(cells, reason);
    }

private:
    bool checkCell(const Column& column, CsvCell& cell, std::string& reason, CsvCheckResult& result)
    {
        if (!cell) {
            reason = "required";
            return !column.required;
        }
        std::string& v = *cell;
        switch (column.type) {
        case Type::Text:
            if (column.maxBytes != kNoLimit && v.size() > column.maxBytes) {
                reason = "longer than " + std::to_string(column.maxBytes);
                return false;
            }
            break;
        case Type::Bool:
            if (!readBool(v)) {
                reason = "not a boolean";
                return false;
            }
            break;
        case Type::Int:
        case Type::SmallInt:
            if (!readCount(v, column.type == Type::Int ? std::numeric_limits<std::int32_t>::max()
                                                       : std::numeric_limits<std::int16_t>::max())) {
                reason = "not a count";
                return false;
            }
            break;
        case Type::Decimal:
            if (!isDecimal(v)) {
                reason = "not a decimal number";
                return false;
            }
            break;
        }
        reason = "refused";
        switch (column.rule) {
        case Rule::None: return true;
        case Rule::AccountName: return isValidAccountName(v);
        case Rule::Name: return isValidName(v);
        case Rule::Password: return storePassword(v, reason, result);
        case Rule::OfficeHoursMode: return v == "1" || v == "2";
        case Rule::ReadOutType: return v == "1" || v == "2" || v == "3";
        case Rule::RuleType: return v == "1" || v == "2";
        case Rule::NumberMask: return isValidNumberMask(v);
        case Rule::TrunkList: return trunkList(v, reason);
        case Rule::Trunk: return v.empty() || usable(v, reason);
        case Rule::Port: {
            const auto port = readCount(v, 65535);
            return port && *port >= 1;
        }
        case Rule::PortOrNone: return readCount(v, 65535).has_value();
        case Rule::Global:
            reason = "a global trunk from a tenant";
            return mContext.systemTenant || !*readBool(v);
        }
        return false;
    }

    /// A clear password (one the cipher does not read back as a password) goes into
    /// the stored form, within the create routes' limit.
    static bool storePassword(std::string& v, std::string& reason, CsvCheckResult& result)
    {
        std::string plain;
        if (v.empty() || (decryptPassword(v, plain) == PasswordCipherResult::Ok && !plain.empty()))
            return true;
        if (v.size() > kMaxClearPassword) {
            reason = "password too long";
            return false;
        }
        std::string stored;
        switch (encryptPassword(v, stored)) {
        case PasswordCipherResult::Ok: v = std::move(stored); return true;
        case PasswordCipherResult::NotStorable: reason = "password too long"; return false;
        case PasswordCipherResult::NoKey: break;
        }
        reason = "no password key";
        result = CsvCheckResult::NoKey;
        return false;
    }

    bool usable(const std::string& id, std::string& reason)
    {
        if (mContext.trunkUsable && mContext.trunkUsable(id))
            return true;
        reason = "trunk " + id + " is not the tenant's";
        return false;
    }

    bool trunkList(const std::string& v, std::string& reason)
    {
        bool any = false;
        for (const auto& id : splitList(v)) {
            if (id.empty())
                continue;
            if (!usable(id, reason))
                return false;
            any = true;
        }
        if (!any)
            reason = "no trunk";
        return any;
    }

    std::optional<std::size_t> checkRecord(const std::vector<CsvCell>& cells, std::string& reason)
    {
        const auto at = [&](std::size_t i) -> std::string { return cells[i].value_or(std::string()); };
        switch (mKind.importNumber) {
        case 0: {
            OfficeHoursTexts days;
            for (std::size_t i = 0; i < days.size(); ++i)
                days[i] = at(kFirstOfficeHour + i);
            if (!isValidOfficeHours(days)) {
                reason = "office hours";
                return kFirstOfficeHour + 1;
            }
            return std::nullopt;
        }
        case 1: return checkInbound(cells, reason);
        case 2:
            if (at(5).empty() && at(8).empty() && at(11).empty()) {
                reason = "no route trunk";
                return std::size_t{6};
            }
            return std::nullopt;
        case 3:
            // A registering trunk needs its credentials.
            if (*readBool(at(13)) && (at(2).empty() || at(6).empty())) {
                reason = "registration without credentials";
                return std::size_t{3};
            }
            for (const std::size_t i : {std::size_t{3}, std::size_t{10}, std::size_t{11}}) {
                if (at(i).empty()) {
                    reason = "empty";
                    return i + 1;
                }
            }
            return checkHeaderRules(cells, reason);
        default: return std::nullopt;
        }
    }

    /// A trunk's header rules: ";"-joined slot numbers (inbound 1 to 6, outbound 1 to
    /// 20), each at most once, with value lists of the same length; slots left out stay
    /// empty. Outbound rules as the update route takes them.
    static std::optional<std::size_t> checkHeaderRules(const std::vector<CsvCell>& cells, std::string& reason)
    {
        const auto at = [&](std::size_t i) -> std::string { return cells[i].value_or(std::string()); };
        std::vector<std::size_t> inSlots;
        if (!readSlots(at(16), kProviderInboundParamNames.size(), {at(17)}, inSlots)) {
            reason = "inbound header rule slots";
            return std::size_t{17};
        }
        std::vector<std::size_t> outSlots;
        if (!readSlots(at(18), kProviderOutboundParamNames.size(), {at(19), at(20)}, outSlots)) {
            reason = "outbound header rule slots";
            return std::size_t{19};
        }
        const auto variables = splitList(at(19));
        const auto customs = splitList(at(20));
        for (std::size_t i = 0; i < outSlots.size(); ++i) {
            if (!ProviderDocument::isValidOutboundRule(outSlots[i] - 1, variables[i], customs[i])) {
                reason = "outbound header rule of slot " + std::to_string(outSlots[i]);
                return std::size_t{21};
            }
        }
        return std::nullopt;
    }

    /// Slot numbers 1 to `slots`, distinct, and lists of values beside them; no numbers
    /// take no values.
    static bool readSlots(const std::string& numbers, std::size_t slots, std::initializer_list<std::string> values,
                          std::vector<std::size_t>& out)
    {
        out.clear();
        if (numbers.empty())
            return std::all_of(values.begin(), values.end(), [](const std::string& v) { return v.empty(); });
        std::vector<bool> seen(slots + 1, false);
        for (const auto& text : splitList(numbers)) {
            const auto slot = readCount(text, static_cast<std::int64_t>(slots));
            if (!slot || *slot == 0 || seen[static_cast<std::size_t>(*slot)])
                return false;
            seen[static_cast<std::size_t>(*slot)] = true;
            out.push_back(static_cast<std::size_t>(*slot));
        }
        return std::all_of(values.begin(), values.end(),
                           [&](const std::string& v) { return splitList(v).size() == out.size(); });
    }

    std::optional<std::size_t> checkInbound(const std::vector<CsvCell>& cells, std::string& reason)
    {
        const auto types = splitList(*cells[5]);
        const auto actions = splitList(*cells[6]);
        const auto values = splitList(*cells[7]);
        if (actions.size() != types.size() || values.size() != types.size()) {
            reason = "forward lists of different lengths";
            return std::size_t{6};
        }
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (!readCount(types[i], std::numeric_limits<std::int16_t>::max()) ||
                !readCount(actions[i], std::numeric_limits<std::int16_t>::max())) {
                reason = "forward type or action not a number";
                return std::size_t{6};
            }
        }
        // Rules on shared trunks keep their masks apart across tenants, as at create.
        const std::string& name = *cells[0];
        const std::string& mask = *cells[3];
        bool shared = false;
        for (const auto& id : splitList(*cells[4]))
            shared = shared || (!id.empty() && mContext.trunkShared && mContext.trunkShared(id));
        if (shared && !isNumberMaskAvailableAmong(mContext.inboundMasks, mask, mContext.tenant, name)) {
            reason = "number mask taken";
            return std::size_t{4};
        }
        mContext.inboundMasks.push_back({mContext.tenant, name, mask});
        return std::nullopt;
    }

    const CsvKind& mKind;
    const std::vector<Column>& mColumns;
    CsvImportContext& mContext;
};

std::size_t lineBreaks(const std::string& record)
{
    return static_cast<std::size_t>(std::count(record.begin(), record.end(), '\n'));
}

} // namespace

const CsvKind* findCsvKind(const std::string& name)
{
    for (const auto& kind : kKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

CsvCheckResult checkImportFile(const CsvKind& kind, const std::string& input, const std::string& output,
                               CsvImportContext& context, std::size_t& rows, CsvRowFault& fault)
{
    rows = 0;
    CsvLineReader reader(input);
    CsvWriter out(output);
    if (!reader.isOpen() || !out.isOpen())
        return CsvCheckResult::Unreadable;
    for (const char* name : csvImportHeader(kind.importNumber))
        out.cell(std::string(name));
    out.endRow();

    RowChecker checker(kind, context);
    std::size_t line = 1;
    bool header = true;
    while (auto record = reader.next()) {
        const std::size_t start = line;
        line += lineBreaks(*record) + 1;
        if (header) {
            header = false;
            continue;
        }
        auto cells = splitCsvRecord(*record);
        CsvCheckResult result = CsvCheckResult::BadRow;
        std::optional<std::size_t> column;
        std::string reason;
        if (!cells) {
            column = 0;
            reason = "malformed quoting";
        } else {
            column = checker.check(*cells, reason, result);
        }
        if (column) {
            fault = {start, *column, reason};
            return result;
        }
        for (const auto& cell : *cells)
            out.cell(cell);
        out.endRow();
        ++rows;
    }
    // The reader ends at a read error too: the rows before it are not the whole file.
    if (reader.failed())
        return CsvCheckResult::Unreadable;
    return out.close() ? CsvCheckResult::Ok : CsvCheckResult::Unreadable;
}

} // namespace Vantrel
