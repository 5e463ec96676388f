#include "restgateway/netlib/ErrorAnswerLog.hpp"

#include "common/log/Logger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace {

using netlib::ErrorAnswerLog;

/// Captures what the process logs while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        auto& param = Vantrel::LoggerInstance::instance().param();
        mPrevious = param.outputFunction;
        param.outputFunction = [this](const char* text, std::size_t length, bool) {
            std::lock_guard lock(mMutex);
            mText.append(text, length);
        };
    }
    ~CapturedLog() { Vantrel::LoggerInstance::instance().param().outputFunction = mPrevious; }
    [[nodiscard]] std::string text() const
    {
        std::lock_guard lock(mMutex);
        return mText;
    }

private:
    Vantrel::LogParam::Output mPrevious;
    mutable std::mutex mMutex;
    std::string mText;
};

std::size_t lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const std::string kRefusal = R"({"err_code":"1040001","msg":"Parameter incorrect"})";

TEST(ErrorAnswerLog, eachKindIsLoggedOnceWithoutQueryOrLongBody)
{
    CapturedLog captured;
    ErrorAnswerLog log;
    EXPECT_TRUE(log.note(400, "/api/account/show?access_token=0123SECRET&username=a", kRefusal));
    EXPECT_FALSE(log.note(400, "/api/account/show?access_token=0123SECRET&username=a", kRefusal));
    EXPECT_FALSE(log.note(400, "/api/account/list", kRefusal)) << "the same kind from another route";
    EXPECT_TRUE(log.note(403, "/api/account/list", kRefusal)) << "another status is another kind";
    const std::string huge(100000, 'B');
    EXPECT_TRUE(log.note(500, "/api/x", huge));
    EXPECT_FALSE(log.note(500, "/api/x", huge + "tail"));

    const std::string text = captured.text();
    EXPECT_EQ(lines(text), 3u) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("username="), std::string::npos) << text;
    EXPECT_NE(text.find("/api/account/show answered 400"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(ErrorAnswerLog::kBodyPrefix, 'B') + "..."), std::string::npos);
    EXPECT_EQ(text.find(std::string(ErrorAnswerLog::kBodyPrefix + 1, 'B')), std::string::npos);
    // Every line carries its UTC stamp.
    EXPECT_NE(text.find("Z "), std::string::npos) << text;
}

TEST(ErrorAnswerLog, keepsABoundedNumberOfKinds)
{
    CapturedLog captured;
    ErrorAnswerLog log;
    std::size_t logged = 0;
    for (std::size_t i = 0; i < 3 * ErrorAnswerLog::kMaxKinds; ++i)
        logged += log.note(400, "/api/x", "body " + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(logged, ErrorAnswerLog::kMaxKinds);
    EXPECT_EQ(lines(captured.text()), ErrorAnswerLog::kMaxKinds);
}

struct TargetCase {
    const char* target;
    const char* logged;
};

std::ostream& operator<<(std::ostream& out, const TargetCase& c)
{
    return out << c.target;
}

class ErrorAnswerTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(ErrorAnswerTarget, isLoggedWithoutItsQuery)
{
    EXPECT_EQ(ErrorAnswerLog::withoutQuery(GetParam().target), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Targets, ErrorAnswerTarget,
                         testing::Values(TargetCase{"/api/a", "/api/a"}, TargetCase{"/api/a?access_token=X", "/api/a"},
                                         TargetCase{"/api/a?", "/api/a"}, TargetCase{"?access_token=X", ""},
                                         TargetCase{"/api/a?b=1?access_token=X", "/api/a"}));

} // namespace
