/*
 * Pins down three decisions made for a call: the rank of a SIP status, the one failure the caller
 * hears when several targets fail, and whether a call limit is reached. A lower rank wins, so the
 * numbers in the first table decide the results in the second, where BestFailure is offered the
 * statuses one after another. The call limit table stands apart from the other two and checks only
 * callLimitReached.
 */
#include "pbx/b2bua/BestFailure.hpp"
#include "pbx/b2bua/ResponsePriority.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <vector>

namespace VantPBX {
namespace {

struct Rank {
    int status;
    int priority;
};

std::ostream& operator<<(std::ostream& out, const Rank& r) { return out << r.status; }

class ResponsePriority : public testing::TestWithParam<Rank> {};

TEST_P(ResponsePriority, ranksTheStatus) { EXPECT_EQ(mapResponseCode(GetParam().status), GetParam().priority); }

// Only the order of the ranks matters to the choice between failures: 486 has 30 and 480 has 31,
// so busy beats unavailable. Changing a rank here can change which status a caller hears in the
// table of forks below.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponsePriority,
    testing::Values(Rank{100, 5}, Rank{180, 5}, Rank{200, 5}, Rank{302, 5}, Rank{399, 5}, Rank{412, 1},
                    Rank{484, 2}, Rank{422, 3}, Rank{423, 3}, Rank{401, 4}, Rank{407, 4}, Rank{402, 6},
                    Rank{493, 10}, Rank{420, 12}, Rank{406, 13}, Rank{415, 13}, Rank{488, 13}, Rank{416, 20},
                    Rank{417, 20}, Rank{405, 21}, Rank{501, 21}, Rank{580, 22}, Rank{485, 23}, Rank{428, 24},
                    Rank{429, 24}, Rank{494, 24}, Rank{413, 25}, Rank{414, 25}, Rank{421, 26}, Rank{486, 30},
                    Rank{480, 31}, Rank{410, 32}, Rank{436, 33}, Rank{437, 33}, Rank{513, 33}, Rank{403, 34},
                    Rank{404, 35}, Rank{487, 36}, Rank{482, 41}, Rank{483, 41}, Rank{500, 42}, Rank{502, 42},
                    Rank{504, 42}, Rank{512, 42}, Rank{514, 42}, Rank{579, 42}, Rank{581, 42}, Rank{600, 42},
                    Rank{603, 42}, Rank{699, 42}, Rank{400, 43}, Rank{409, 43}, Rank{499, 43}, Rank{503, 43},
                    Rank{408, 49}));

// The failures are offered from left to right, so their order is part of the case when two ranks
// are equal.
struct Forks {
    std::vector<int> failures;
    int answered;
};

std::ostream& operator<<(std::ostream& out, const Forks& f)
{
    for (int s : f.failures) {
        out << s << ' ';
    }
    return out << "-> " << f.answered;
}

class ForkFailures : public testing::TestWithParam<Forks> {};

TEST_P(ForkFailures, callerHearsTheBestRankedFailure)
{
    BestFailure best;
    for (int s : GetParam().failures) {
        best.offer(s);
    }
    EXPECT_EQ(best.status(), GetParam().answered);
}

// Traced by rank: 503 has 43 and 500 has 42, so 500 wins in either order. A 0 never displaces a
// real status and is the result only when nothing else was offered. 430 counts as 480 with rank
// 31, which beats 503 but loses to 486 with rank 30.
INSTANTIATE_TEST_SUITE_P(Table, ForkFailures,
                         testing::Values(Forks{{480, 486, 480}, 486}, Forks{{404, 487}, 404}, Forks{{487, 404}, 404},
                                         Forks{{503, 500}, 500}, Forks{{500, 503}, 500}, Forks{{0, 0}, 0},
                                         Forks{{0, 486}, 486}, Forks{{408}, 408},
                                         // equal ranks keep the earlier status
                                         Forks{{500, 502}, 500}, Forks{{502, 500}, 502},
                                         Forks{{603, 486}, 486}, Forks{{401, 407}, 401},
                                         // a failed flow is the phone unreachable to the caller
                                         Forks{{430}, 480}, Forks{{430, 503}, 480}, Forks{{486, 430}, 486}));

} // namespace
} // namespace VantPBX

#include "pbx/b2bua/CallLimit.hpp"

namespace VantPBX {
namespace {

// The limit is stored unsigned but read as signed: 4294967295 is -1 in 32 bits and 4294967294 is
// -2, and neither is ever reached.
struct Limit {
    std::uint32_t stored;
    std::int64_t active;
    bool reached;
};

std::ostream& operator<<(std::ostream& out, const Limit& l) { return out << l.stored << " at " << l.active; }

class CallLimits : public testing::TestWithParam<Limit> {};

TEST_P(CallLimits, readTheStoredLimitAsSigned)
{
    EXPECT_EQ(callLimitReached(GetParam().stored, GetParam().active), GetParam().reached);
}

// A limit is reached once the active calls equal it: with 2 stored, 1 active is below it, and 2 or
// 3 are not. A stored 0 is a real limit that is reached with no call active, unlike the negative
// values.
INSTANTIATE_TEST_SUITE_P(Table, CallLimits,
                         testing::Values(Limit{4294967295U, 0, false}, Limit{4294967295U, 1'000'000, false},
                                         Limit{0, 0, true}, Limit{2, 1, false}, Limit{2, 2, true}, Limit{2, 3, true},
                                         Limit{2147483647U, 2147483646, false},
                                         Limit{4294967294U, 0, false}));

} // namespace
} // namespace VantPBX
