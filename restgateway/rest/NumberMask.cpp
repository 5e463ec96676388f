#include "restgateway/rest/NumberMask.hpp"

#include "dataaccess/dao/DAO.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace Vantrel {
namespace {

constexpr char kStar = '*';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// What a "*" may stand for: letters, digits, "_", "(", ")" and "*".
bool inStarClass(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '(' || c == ')' || c == kStar;
}

bool isSingleMaskChar(char c)
{
    return isLetter(c) || isDigit(c) || c == '_' || c == '+' || c == '#' || c == '(' || c == ')' || c == kStar;
}

bool allDigits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), isDigit);
}

bool isCatchAll(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == kStar; });
}

/// Digits of at most kMaxRangeDigits; the empty side reads as 0.
bool readRangeSide(std::string_view s, std::uint64_t& out)
{
    if (s.size() > kMaxRangeDigits || !allDigits(s))
        return false;
    out = 0;
    for (char c : s)
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
}

/// The value of a text that an integer prints as: digits without a leading zero.
bool canonicalValue(std::string_view s, std::uint64_t& out)
{
    if (s.empty() || s.size() > kMaxRangeDigits || !allDigits(s) || (s.size() > 1 && s[0] == '0'))
        return false;
    return readRangeSide(s, out);
}

/// The positions of a single mask reached so far: position i means the first i
/// characters of the mask are matched. Sets are kept closed over the empty run
/// of a "*", so the text is walked once without backtracking.
class MaskAutomaton {
public:
    explicit MaskAutomaton(std::string_view mask) : mMask(mask), mSize(mask.size()) {}

    using States = std::vector<char>;

    [[nodiscard]] States start() const
    {
        States s(mSize + 1, 0);
        s[0] = 1;
        close(s);
        return s;
    }

    /// One text character.
    [[nodiscard]] bool step(States& s, char c) const
    {
        // The scratch set keeps its storage: a step allocates nothing.
        States& next = mScratch;
        next.assign(mSize + 1, 0);
        bool any = false;
        for (std::size_t i = 0; i < mSize; ++i) {
            if (!s[i])
                continue;
            if (mMask[i] == kStar) {
                if (inStarClass(c))
                    next[i] = any = 1;
            } else if (mMask[i] == c) {
                next[i + 1] = any = 1;
            }
        }
        close(next);
        s.swap(next);
        return any;
    }

    /// Any one digit from `low` to `high`.
    [[nodiscard]] States stepDigits(const States& s, char low, char high) const
    {
        States next(mSize + 1, 0);
        for (std::size_t i = 0; i < mSize; ++i) {
            if (!s[i])
                continue;
            if (mMask[i] == kStar)
                next[i] = 1;
            else if (isDigit(mMask[i]) && mMask[i] >= low && mMask[i] <= high)
                next[i + 1] = 1;
        }
        close(next);
        return next;
    }

    [[nodiscard]] bool accepts(const States& s) const { return s[mSize] != 0; }
    [[nodiscard]] std::size_t size() const { return mSize; }
    [[nodiscard]] std::string_view mask() const { return mMask; }

private:
    void close(States& s) const
    {
        for (std::size_t i = 0; i < mSize; ++i)
            if (s[i] && mMask[i] == kStar)
                s[i + 1] = 1;
    }

    std::string_view mMask;
    std::size_t mSize;
    mutable States mScratch;
};

/// For each count k of free digits still to come, the positions from which
/// some run of exactly k digits reaches the end of the mask.
class DigitTails {
public:
    explicit DigitTails(const MaskAutomaton& m) : mSize(m.size())
    {
        const auto mask = m.mask();
        for (std::size_t k = 0; k <= kMaxRangeDigits; ++k) {
            auto& here = mCan[k];
            here.assign(mSize + 1, 0);
            std::vector<char> moves(mSize + 1, 0);
            if (k == 0) {
                moves[mSize] = 1;
            } else {
                const auto& before = mCan[k - 1];
                for (std::size_t i = 0; i < mSize; ++i) {
                    if (mask[i] == kStar)
                        moves[i] = before[i];
                    else if (isDigit(mask[i]))
                        moves[i] = before[i + 1];
                }
            }
            here[mSize] = moves[mSize];
            for (std::size_t i = mSize; i-- > 0;)
                here[i] = moves[i] || (mask[i] == kStar && here[i + 1]);
        }
    }

    /// True when the (closed) set can end the mask after exactly k more digits.
    [[nodiscard]] bool canFinish(const MaskAutomaton::States& s, std::size_t k) const
    {
        const auto& can = mCan[k];
        for (std::size_t i = 0; i <= mSize; ++i)
            if (s[i] && can[i])
                return true;
        return false;
    }

private:
    std::size_t mSize;
    std::array<std::vector<char>, kMaxRangeDigits + 1> mCan;
};

/// Some number of the same length L as `a` and `b` (a <= b, no leading zeros)
/// matches: walk the common prefix, then the run between the two bounds and
/// the two edges along `a` and `b`, each branch finishing on free digits.
bool sameLengthRangeMeets(const MaskAutomaton& m, const DigitTails& tails, const std::string& a,
                          const std::string& b)
{
    const std::size_t length = a.size();
    auto s = m.start();
    std::size_t i = 0;
    for (; i < length && a[i] == b[i]; ++i)
        if (!m.step(s, a[i]))
            return false;
    if (i == length)
        return m.accepts(s);
    const std::size_t rest = length - i - 1;
    if (a[i] + 1 <= b[i] - 1 && tails.canFinish(m.stepDigits(s, static_cast<char>(a[i] + 1),
                                                               static_cast<char>(b[i] - 1)),
                                               rest))
        return true;
    // Along the lower bound: a larger digit frees the rest.
    auto low = s;
    bool alive = m.step(low, a[i]);
    for (std::size_t j = i + 1; alive && j < length; ++j) {
        if (a[j] < '9' && tails.canFinish(m.stepDigits(low, static_cast<char>(a[j] + 1), '9'), length - j - 1))
            return true;
        alive = m.step(low, a[j]);
    }
    if (alive && m.accepts(low))
        return true;
    // Along the upper bound: a smaller digit frees the rest.
    auto high = s;
    alive = m.step(high, b[i]);
    for (std::size_t j = i + 1; alive && j < length; ++j) {
        if (b[j] > '0' && tails.canFinish(m.stepDigits(high, '0', static_cast<char>(b[j] - 1)), length - j - 1))
            return true;
        alive = m.step(high, b[j]);
    }
    return alive && m.accepts(high);
}

/// The single mask matched against the value's decimal text.
bool valueInRange(std::string_view single, std::uint64_t low, std::uint64_t high)
{
    std::uint64_t value = 0;
    return canonicalValue(single, value) && value >= low && value <= high;
}

bool hasStar(std::string_view s)
{
    return s.find(kStar) != std::string_view::npos;
}

/// A range against a single mask: by value without "*", by the digit walk with it.
bool rangeMeetsSingle(const ParsedNumberMask& range, std::string_view single)
{
    if (!hasStar(single))
        return valueInRange(single, range.low, range.high);
    return rangeMeetsMask(range.low, range.high, single);
}

bool singlesCollide(std::string_view stored, std::string_view fresh)
{
    if (!hasStar(stored))
        return numberMaskMatches(fresh, stored);
    // Each run of the stored mask between its stars stands in for every star of the new one.
    std::size_t from = 0;
    while (from <= stored.size()) {
        const auto to = std::min(stored.find(kStar, from), stored.size());
        const auto piece = stored.substr(from, to - from);
        if (!piece.empty()) {
            std::string probe;
            for (char c : fresh) {
                if (c == kStar)
                    probe.append(piece);
                else
                    probe.push_back(c);
            }
            if (numberMaskMatches(stored, probe))
                return true;
        }
        from = to + 1;
    }
    return false;
}

/// True when some number of [low, high], written without leading zeros, starts with
/// the digits `prefix`: for each length, the numbers with that prefix form one interval.
bool rangeMeetsPrefix(std::uint64_t low, std::uint64_t high, std::string_view prefix)
{
    if (prefix.front() == '0')
        return prefix == "0" && low == 0;
    if (prefix.size() > kMaxRangeDigits)
        return false;
    std::uint64_t first = 0;
    for (char c : prefix)
        first = first * 10 + static_cast<std::uint64_t>(c - '0');
    std::uint64_t last = first;
    // Bounds stay below 10^18, so the intervals fit 64 bits.
    for (std::size_t digits = prefix.size(); digits <= kMaxRangeDigits; ++digits) {
        if (first > high)
            return false;
        if (last >= low)
            return true;
        first *= 10;
        last = last * 10 + 9;
    }
    return false;
}

/// The digit walk of a range (low <= high) against a mask of digits and "*".
bool rangeMeetsWalk(std::uint64_t low, std::uint64_t high, const MaskAutomaton& m, const DigitTails& tails);

/// A new mask of digits and "*" that is not a number prefix with trailing stars:
/// every stored range is compared with it by the digit walk, whose tables depend
/// on the new mask alone and are built once per check.
bool needsDigitWalk(std::string_view mask)
{
    if (!hasStar(mask) || !std::all_of(mask.begin(), mask.end(), [](char c) { return isDigit(c) || c == kStar; }))
        return false;
    const auto stars = mask.find_last_not_of(kStar);
    return !(stars != std::string_view::npos && stars + 1 < mask.size() && mask.find(kStar) == stars + 1);
}

} // namespace

bool isValidNumberMask(std::string_view mask)
{
    if (mask.empty())
        return false;
    const auto dash = mask.find('-');
    if (dash != std::string_view::npos) {
        if (hasStar(mask) || mask.find('-', dash + 1) != std::string_view::npos)
            return false;
        std::uint64_t side = 0;
        return readRangeSide(mask.substr(0, dash), side) && readRangeSide(mask.substr(dash + 1), side);
    }
    return std::all_of(mask.begin(), mask.end(), isSingleMaskChar);
}

ParsedNumberMask parseNumberMask(std::string_view mask)
{
    ParsedNumberMask out;
    out.text = std::string(mask);
    const auto dash = mask.find('-');
    if (dash != std::string_view::npos) {
        out.form = NumberMaskForm::Range;
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        out.readable = mask.find('-', dash + 1) == std::string_view::npos && readRangeSide(mask.substr(0, dash), a) &&
                       readRangeSide(mask.substr(dash + 1), b);
        out.low = std::min(a, b);
        out.high = std::max(a, b);
        return out;
    }
    out.form = isCatchAll(mask) ? NumberMaskForm::CatchAll : NumberMaskForm::Single;
    return out;
}

bool numberMaskMatches(std::string_view mask, std::string_view text)
{
    // Without "*" every character stands for itself.
    if (!hasStar(mask))
        return mask == text;
    const MaskAutomaton m(mask);
    auto s = m.start();
    for (char c : text)
        if (!m.step(s, c))
            return false;
    return m.accepts(s);
}

bool rangeMeetsMask(std::uint64_t low, std::uint64_t high, std::string_view mask)
{
    if (low > high)
        std::swap(low, high);
    // Numbers are digits only: a mask with any other literal meets none.
    if (!std::all_of(mask.begin(), mask.end(), [](char c) { return isDigit(c) || c == kStar; }))
        return false;
    // The common shape, a number prefix and then stars only, is plain arithmetic.
    const auto stars = mask.find_last_not_of(kStar);
    if (stars != std::string_view::npos && stars + 1 < mask.size() && mask.find(kStar) == stars + 1)
        return rangeMeetsPrefix(low, high, mask.substr(0, stars + 1));
    const MaskAutomaton m(mask);
    const DigitTails tails(m);
    return rangeMeetsWalk(low, high, m, tails);
}

namespace {

bool rangeMeetsWalk(std::uint64_t low, std::uint64_t high, const MaskAutomaton& m, const DigitTails& tails)
{
    const std::string lowText = std::to_string(low);
    const std::string highText = std::to_string(high);
    for (std::size_t length = lowText.size(); length <= highText.size(); ++length) {
        const std::string a = length == lowText.size() ? lowText : "1" + std::string(length - 1, '0');
        const std::string b = length == highText.size() ? highText : std::string(length, '9');
        if (sameLengthRangeMeets(m, tails, a, b))
            return true;
    }
    return false;
}

} // namespace

bool numberMasksCollide(const ParsedNumberMask& stored, const ParsedNumberMask& fresh)
{
    if (!stored.readable || !fresh.readable)
        return true;
    if (stored.form == NumberMaskForm::CatchAll || fresh.form == NumberMaskForm::CatchAll)
        return true;
    const bool storedRange = stored.form == NumberMaskForm::Range;
    const bool freshRange = fresh.form == NumberMaskForm::Range;
    if (storedRange && freshRange)
        return stored.low <= fresh.high && fresh.low <= stored.high;
    if (freshRange)
        return rangeMeetsSingle(fresh, stored.text);
    if (storedRange)
        return rangeMeetsSingle(stored, fresh.text);
    return singlesCollide(stored.text, fresh.text);
}

bool isNumberMaskAvailableAmong(const std::vector<StoredMask>& rules, const std::string& mask,
                                const std::string& ownTenant, const std::string& ownName)
{
    if (rules.empty())
        return true;
    const auto isOwn = [&](const StoredMask& r) {
        return !ownName.empty() && r.ruleName == ownName && r.tenant == ownTenant;
    };
    const auto fresh = parseNumberMask(mask);
    if (fresh.form == NumberMaskForm::CatchAll)
        return rules.size() == 1 && isOwn(rules.front());
    std::unique_ptr<MaskAutomaton> walk;
    std::unique_ptr<DigitTails> tails;
    if (fresh.form == NumberMaskForm::Single && needsDigitWalk(fresh.text)) {
        walk = std::make_unique<MaskAutomaton>(fresh.text);
        tails = std::make_unique<DigitTails>(*walk);
    }
    for (const auto& rule : rules) {
        if (isOwn(rule))
            continue;
        const auto stored = parseNumberMask(rule.mask);
        const bool collide = walk && stored.readable && stored.form == NumberMaskForm::Range
                                 ? rangeMeetsWalk(stored.low, stored.high, *walk, *tails)
                                 : numberMasksCollide(stored, fresh);
        if (collide)
            return false;
    }
    return true;
}

bool gatherInboundMasks(DAO& dao, std::vector<StoredMask>& out)
{
    // One read of the table rather than a cache round trip per rule: the check sees
    // every stored rule, whatever the usage counters say, in one consistent snapshot.
    std::vector<InboundRuleMask> masks;
    if (dao.listAllInboundRuleMasks(masks) != DaoResult::Ok)
        return false;
    out.reserve(out.size() + masks.size());
    for (auto& m : masks)
        out.push_back({std::move(m.tenant), std::move(m.name), std::move(m.numberMask)});
    return true;
}

bool isNumberMaskAvailable(DAO& dao, const std::string& mask, const std::string& ownTenant,
                           const std::string& ownName)
{
    std::vector<StoredMask> rules;
    if (!gatherInboundMasks(dao, rules))
        return false;
    return isNumberMaskAvailableAmong(rules, mask, ownTenant, ownName);
}

std::mutex& numberMaskLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace Vantrel
