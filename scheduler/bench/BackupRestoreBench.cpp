// Backup and restore of a database with 1 million cdr_detail rows and 500 MB of
// voicemail WAVs, against the tools alone on the same data: pg_dump -Fd then zip -1 -r,
// and unzip then pg_restore. Prints wall time, MB/s, archive size and the ratios.
// Needs the VT_PG_* variables of scripts/test.sh (or a server of your own); exits
// non-zero on any error. Sizes: VT_BENCH_CDR_ROWS, VT_BENCH_WAV_MB.
#include "common/dbpool/testing/PgTestDatabase.hpp"
#include "common/log/Logger.hpp"
#include "scheduler/Backup.hpp"
#include "scheduler/Restore.hpp"
#include "scheduler/ToolRunner.hpp"

#include <pqxx/pqxx>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace Vantrel::maintain;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

void run(const std::string& program, const std::vector<std::string>& args, const std::string& password,
         const fs::path& folder = {})
{
    ToolCommand command{program, args, {{"PGPASSWORD", password}}, std::chrono::hours(2)};
    ToolOutcome outcome;
    std::vector<std::string> shellArgs;
    if (!folder.empty()) {
        // zip and unzip name their entries relative to the current folder.
        std::string line = "cd '" + folder.string() + "' && exec '" + program + "'";
        for (const auto& arg : args) {
            line += " '" + arg + "'";
        }
        command = ToolCommand{"/bin/sh", {"-c", line}, {{"PGPASSWORD", password}}, std::chrono::hours(2)};
    }
    if (runTool(command, outcome) != ToolResult::Ok) {
        fail(program + ": " + outcome.errorText);
    }
}

/// A mono 8 kHz 16-bit WAV of `bytes` data: a tone with noise, roughly as compressible as speech.
void writeWav(const fs::path& path, std::size_t bytes, unsigned seed)
{
    std::vector<std::int16_t> samples(bytes / 2);
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1103515245u + 12345u;
        const double tone = 6000.0 * std::sin(static_cast<double>(i) * (0.05 + (seed % 7) * 0.01));
        samples[i] = static_cast<std::int16_t>(tone + static_cast<int>((state >> 16) % 2048) - 1024);
    }
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(samples.size() * 2);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataSize);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataSize);
    out.write(reinterpret_cast<const char*>(samples.data()), dataSize);
}

std::uintmax_t folderBytes(const fs::path& folder)
{
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

} // namespace

int main()
{
    // The steps' log lines go to standard error, with their times, to show where time goes.
    auto& log = Vantrel::LoggerInstance::instance().param();
    log.outputFunction = [](const char* text, std::size_t length, bool) { std::fwrite(text, 1, length, stderr); };
    auto server = vt::testing::PgServer::fromEnvironment();
    if (!server) {
        fail("VT_PG_PORT is not set");
    }
    const long rows = std::getenv("VT_BENCH_CDR_ROWS") ? std::atol(std::getenv("VT_BENCH_CDR_ROWS")) : 1000000;
    const long wavMb = std::getenv("VT_BENCH_WAV_MB") ? std::atol(std::getenv("VT_BENCH_WAV_MB")) : 500;
    const fs::path root = fs::path(std::getenv("VT_TEST_ROOT") ? std::getenv("VT_TEST_ROOT") : "/tmp") /
                          ("sched-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path bin = root / "bin";
    const fs::path data = root / "data";
    fs::create_directories(bin);
    fs::create_directories(data / "voicemail");
    std::ofstream(bin / "system.ini") << "[PBX]\nDbPass=" << server->password << "\n";
    std::ofstream(bin / "server.crt") << "certificate";
    std::ofstream(bin / "server.key") << "key";

    vt::testing::PgTestDatabase db(*server, "bench");
    std::printf("preparing %ld cdr_detail rows and %ld MB of voicemail WAVs...\n", rows, wavMb);
    {
        pqxx::connection connection(db.connectionString());
        pqxx::work tx(connection);
        tx.exec("INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, caller_domain, callee_domain, start_time, "
                "answer_time, end_time, duration, final_dest, direction, trunk_name) "
                "SELECT 'acme', 'call-' || i, '1' || (i % 900 + 100), '2' || (i % 700 + 100), 'acme.example', "
                "'acme.example', '2026-01-01'::timestamp + i * interval '7 seconds', "
                "'2026-01-01'::timestamp + i * interval '7 seconds' + interval '3 seconds', "
                "'2026-01-01'::timestamp + i * interval '7 seconds' + interval '95 seconds', 92, "
                "'2' || (i % 700 + 100), 'outbound', 'trunk-' || (i % 5) FROM generate_series(1, " +
                std::to_string(rows) + ") i");
        tx.commit();
    }
    for (long i = 0; i < wavMb; ++i) {
        const auto folder = data / "voicemail" / "acme" / std::to_string(100 + i % 50);
        fs::create_directories(folder);
        writeWav(folder / ("msg" + std::to_string(i) + ".wav"), 1024 * 1024, static_cast<unsigned>(i));
    }
    const double inputMb = static_cast<double>(folderBytes(data / "voicemail")) / 1048576.0;

    DbSettings settings;
    settings.name = db.name();
    settings.host = server->host;
    settings.port = server->port;
    settings.user = server->user;
    settings.password = server->password;

    BackupParams backupParams;
    backupParams.db = settings;
    backupParams.binFolder = bin;
    backupParams.dataFolder = data;
    backupParams.workRoot = data / "work";
    backupParams.backupFolder = data / "backup";
    backupParams.archiveName = "bench.zip";
    backupParams.parts = {true, false, true, false, true, false};
    auto started = Clock::now();
    Backup backup(backupParams);
    if (const auto result = backup.run(); result != BackupResult::Ok) {
        fail(std::string("backup: ") + toString(result));
    }
    const double backupSeconds = seconds(started);
    const double archiveMb = static_cast<double>(fs::file_size(backup.archivePath())) / 1048576.0;

    RestoreParams restoreParams;
    restoreParams.archivePath = backup.archivePath();
    restoreParams.db = settings;
    restoreParams.binFolder = bin;
    restoreParams.dataFolder = data;
    restoreParams.workRoot = data / "work";
    started = Clock::now();
    Restore restore(restoreParams);
    if (const auto result = restore.run(); result != RestoreResult::Ok) {
        fail(std::string("restore: ") + toString(result));
    }
    const double restoreSeconds = seconds(started);

    // The tools alone on the same data.
    const std::string pgBin = "/usr/lib/postgresql/15/bin/";
    const fs::path tools = root / "tools";
    fs::create_directories(tools / "voicemail");
    fs::copy(data / "voicemail", tools / "voicemail", fs::copy_options::recursive);
    started = Clock::now();
    run(pgBin + "pg_dump", {"--host=" + settings.host, "--port=" + std::to_string(settings.port),
                            "--username=" + settings.user, "--no-password", "-Fd", "--file=" + (tools / "dump").string(),
                            "--dbname=" + settings.name},
        settings.password);
    run("/usr/bin/zip", {"-q", "-1", "-r", "tools.zip", "dump", "voicemail"}, "", tools);
    const double toolsBackupSeconds = seconds(started);
    const double toolsArchiveMb = static_cast<double>(fs::file_size(tools / "tools.zip")) / 1048576.0;
    const fs::path unpacked = root / "unpacked";
    fs::create_directories(unpacked);
    fs::copy_file(tools / "tools.zip", unpacked / "tools.zip");
    const std::string copyName = db.name() + "_tools";
    {
        pqxx::connection connection(server->connectionString("postgres"));
        pqxx::nontransaction tx(connection);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(copyName));
        tx.exec("CREATE DATABASE " + tx.quote_name(copyName) + " TEMPLATE template0");
    }
    started = Clock::now();
    run("/usr/bin/unzip", {"-q", "tools.zip"}, "", unpacked);
    run(pgBin + "pg_restore", {"--host=" + settings.host, "--port=" + std::to_string(settings.port),
                               "--username=" + settings.user, "--no-password", "--dbname=" + copyName,
                               (unpacked / "dump").string()},
        settings.password);
    const double toolsRestoreSeconds = seconds(started);
    {
        pqxx::connection connection(server->connectionString("postgres"));
        pqxx::nontransaction tx(connection);
        tx.exec("DROP DATABASE IF EXISTS " + tx.quote_name(copyName) + " WITH (FORCE)");
    }
    fs::remove_all(root);

    std::printf("\n%-34s %10s %10s %12s\n", "", "wall s", "MB/s", "archive MB");
    std::printf("%-34s %10.2f %10.1f %12.1f\n", "scheduler backup", backupSeconds, inputMb / backupSeconds, archiveMb);
    std::printf("%-34s %10.2f %10.1f %12.1f\n", "pg_dump -Fd + zip -1 -r", toolsBackupSeconds,
                inputMb / toolsBackupSeconds, toolsArchiveMb);
    std::printf("%-34s %10.2f %10.1f\n", "scheduler restore", restoreSeconds, inputMb / restoreSeconds);
    std::printf("%-34s %10.2f %10.1f\n", "unzip + pg_restore", toolsRestoreSeconds, inputMb / toolsRestoreSeconds);
    const double backupRatio = backupSeconds / toolsBackupSeconds;
    const double restoreRatio = restoreSeconds / toolsRestoreSeconds;
    std::printf("\nratio backup %.2f, restore %.2f (target at most 1.20): %s\n", backupRatio, restoreRatio,
                backupRatio <= 1.2 && restoreRatio <= 1.2 ? "met" : "NOT met");
    std::printf("(MB/s counts the %.0f MB of WAVs; %ld cdr_detail rows ride along)\n", inputMb, rows);
    return 0;
}
