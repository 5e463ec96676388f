#include "sipua/handlers/CallTexts.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace Vantrel {
namespace {

struct ReasonCase {
    int reason;
    const char* text;
    friend std::ostream& operator<<(std::ostream& out, const ReasonCase& c) { return out << c.reason; }
};

class TerminatedReasonText : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(TerminatedReasonText, namesTheReasonOrError)
{
    EXPECT_EQ(terminatedReasonText(GetParam().reason), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Reasons, TerminatedReasonText,
                         ::testing::Values(ReasonCase{0, "Error"}, ReasonCase{1, "Timeout"}, ReasonCase{2, "Replaced"},
                                           ReasonCase{3, "LocalBye"}, ReasonCase{4, "RemoteBye"},
                                           ReasonCase{5, "LocalCancel"}, ReasonCase{6, "RemoteCancel"},
                                           ReasonCase{7, "Rejected"}, ReasonCase{8, "Referred"},
                                           ReasonCase{9, "Error"}, ReasonCase{-1, "Error"},
                                           ReasonCase{INT_MAX, "Error"}));

struct ToneCase {
    const char* name;
    std::string body;
    int tone;
    friend std::ostream& operator<<(std::ostream& out, const ToneCase& c) { return out << c.name; }
};

class DtmfRelayBody : public ::testing::TestWithParam<ToneCase> {};

TEST_P(DtmfRelayBody, givesTheToneOrNone)
{
    EXPECT_EQ(parseDtmfRelayBody(GetParam().body), GetParam().tone);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, DtmfRelayBody,
    ::testing::Values(ToneCase{"digit", "Signal=5\r\nDuration=160\r\n", 5}, ToneCase{"zero", "Signal=0\r\nDuration=100", 0},
                      ToneCase{"star", "Signal=*\r\nDuration=160", 10}, ToneCase{"hash", "Signal=#\r\nDuration=160", 11},
                      ToneCase{"any letter case", "SIGNAL=9\r\nduration=250", 9},
                      // The position falls on the equals sign.
                      ToneCase{"bare line feeds", "Signal=#\nDuration=160", -1},
                      ToneCase{"letter tone", "Signal=A\r\nDuration=160", -1},
                      ToneCase{"no duration", "Signal=5\r\n", -1}, ToneCase{"no signal", "Duration=160\r\n", -1},
                      ToneCase{"duration first", "Duration=160\r\nSignal=5\r\n", -1}, ToneCase{"empty", "", -1},
                      // Only the first 127 characters are read.
                      ToneCase{"duration out of reach", "Signal=5\r\n" + std::string(120, ' ') + "Duration=160", -1}));

struct IdCase {
    std::uint32_t cseq;
    std::int32_t key;
    std::int32_t id;
    friend std::ostream& operator<<(std::ostream& out, const IdCase& c) { return out << c.cseq << "+" << c.key; }
};

class SentMessageId : public ::testing::TestWithParam<IdCase> {};

TEST_P(SentMessageId, isTheSequencePlusTheKeysMagnitude)
{
    EXPECT_EQ(sentMessageId(GetParam().cseq, GetParam().key), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(Ids, SentMessageId,
                         ::testing::Values(IdCase{2, 1000, 1002}, IdCase{2, -1000, 1002}, IdCase{0, 0, 0},
                                           IdCase{1, INT_MIN, INT_MIN + 1}, IdCase{5, INT_MAX, INT_MIN + 4}));

}  // namespace
}  // namespace Vantrel
