/*
 * Runs SIPp as a child process and turns the files it leaves into a SippOutcome. The constructor
 * builds the command line and starts the run at once; finish() or stop() then ends it, and both
 * pass through read(), which parses the statistics, log and error files. Those paths are built
 * from the same folder and name in the constructor and in the readers, so they must change
 * together.
 */
#include "bench/pbx/SippLoad.hpp"

#include "common/util/testing/FileText.hpp"
#include "sip/tests/support/SippProcess.hpp"

#include <fstream>
#include <sstream>

namespace Vantrel::bench {
namespace {


// Inner empty fields are kept, so columns stay aligned, but one after a final separator is
// dropped: "a;;b;" gives "a", "", "b". An empty line gives no fields.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

/// The counter named `column` in the last row of SIPp's statistics file (-1: not there).
long long statistic(const std::vector<std::string>& header, const std::vector<std::string>& row,
                    const std::string& column)
{
    // Bounded by both lists, since a row may be shorter than the header.
    for (std::size_t i = 0; i < header.size() && i < row.size(); ++i)
        if (header[i] == column)
            return std::atoll(row[i].c_str());
    return -1;
}

} // namespace

SippLoad::SippLoad(std::filesystem::path folder, std::string name, const std::string& cpus,
                   std::vector<std::string> args, std::chrono::seconds limit)
    : mFolder(std::move(folder)), mName(std::move(name))
{
    std::vector<std::string> argv{"/usr/bin/taskset", "-c", cpus, "/usr/bin/sipp"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const auto& fixed : std::vector<std::string>{
             "-nostdin", "-buff_size", "4194304", "-trace_stat", "-stf", (mFolder / (mName + "-stat.csv")).string(),
             "-trace_logs", "-log_file", (mFolder / (mName + "-log.txt")).string(), "-trace_err", "-error_file",
             (mFolder / (mName + "-errors.txt")).string(), "-timeout", std::to_string(limit.count()) + "s",
             "-timeout_error"})
        argv.push_back(fixed);
    // Taken before the launch, so the measured seconds include process start-up.
    mStarted = std::chrono::steady_clock::now();
    // SIPp's screen is not needed: its error file and statistics say what went wrong.
    mProcess = std::make_unique<sip::test::ChildProcess>(std::move(argv), false);
}

// Defined here because the header only forward-declares ChildProcess, and unique_ptr needs the
// complete type to delete it.
SippLoad::~SippLoad() = default;

SippOutcome SippLoad::finish()
{
    const int exitCode = mProcess->wait();
    return read(exitCode);
}

// Leaves mProcess null, so finish() must not be called afterwards.
SippOutcome SippLoad::stop()
{
    mProcess.reset();   // killed and reaped
    return read(-1);
}

std::string SippLoad::logText() const
{
    return test::readFile(mFolder / (mName + "-log.txt"));
}

SippOutcome SippLoad::read(int exitCode) const
{
    SippOutcome outcome;
    outcome.exitCode = exitCode;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStarted).count();
    std::istringstream stat(test::readFile(mFolder / (mName + "-stat.csv")));
    std::string line;
    std::string headerLine;
    std::string lastLine;
    // The first non-empty line is the header and the last one the final row, whose (C) columns are
    // cumulative over the run. With a header alone, the row is empty and each counter becomes -1.
    while (std::getline(stat, line)) {
        if (headerLine.empty())
            headerLine = line;
        else if (!line.empty())
            lastLine = line;
    }
    const auto header = split(headerLine, ';');
    const auto row = split(lastLine, ';');
    outcome.successful = statistic(header, row, "SuccessfulCall(C)");
    outcome.failed = statistic(header, row, "FailedCall(C)");
    outcome.retransmissions = statistic(header, row, "Retransmissions(C)");
    std::istringstream log(test::readFile(mFolder / (mName + "-log.txt")));
    while (std::getline(log, line))
        if (!line.empty())
            outcome.logLines.push_back(line);
    outcome.errors = test::readFile(mFolder / (mName + "-errors.txt")).substr(0, 3000);
    return outcome;
}

} // namespace Vantrel::bench
