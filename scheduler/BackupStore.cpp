#include "scheduler/BackupStore.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace Vantrel::scheduler {

namespace {

constexpr const char* kPartNames[6] = {
    "include_phone_system_core", "include_system_prompts", "include_voicemails",
    "include_recordings", "include_call_history_records", "include_phone_provision_and_firmware_files",
};

bool* partField(BackupParts& parts, int index)
{
    bool* fields[6] = {&parts.phoneSystemCore, &parts.systemPrompts, &parts.voicemails,
                       &parts.recordings, &parts.callHistoryRecords, &parts.phoneProvisionAndFirmwareFiles};
    return fields[index];
}

bool readParts(const rapidjson::Value& object, BackupParts& parts)
{
    for (int i = 0; i < 6; ++i) {
        const auto member = object.FindMember(kPartNames[i]);
        if (member == object.MemberEnd() || !member->value.IsBool()) {
            return false;
        }
        *partField(parts, i) = member->value.GetBool();
    }
    return true;
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name)
{
    const auto member = object.FindMember(name);
    return member != object.MemberEnd() && member->value.IsString() ? &member->value : nullptr;
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

template <typename Writer>
void writeParts(Writer& writer, BackupParts parts)
{
    for (int i = 0; i < 6; ++i) {
        writer.Key(kPartNames[i]);
        writer.Bool(*partField(parts, i));
    }
}

bool readWhole(const std::filesystem::path& file, std::string& out, StoreResult& failure)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failure = errno == ENOENT ? StoreResult::Missing : StoreResult::Unreadable;
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            failure = StoreResult::Unreadable;
            return false;
        }
        if (got == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

} // namespace

const char* toString(StoreResult result)
{
    switch (result) {
    case StoreResult::Ok: return "Ok";
    case StoreResult::Missing: return "Missing";
    case StoreResult::Unreadable: return "Unreadable";
    case StoreResult::Invalid: return "Invalid";
    case StoreResult::WriteFailed: return "WriteFailed";
    }
    return "Unknown";
}

StoreResult readStore(const std::filesystem::path& file, StoreContent& out)
{
    std::string text;
    StoreResult failure = StoreResult::Ok;
    if (!readWhole(file, text, failure)) {
        return failure;
    }
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        return StoreResult::Invalid;
    }
    StoreContent content;
    const auto* path = stringMember(document, "backup_path");
    if (path == nullptr) {
        return StoreResult::Invalid;
    }
    content.backupPath.assign(path->GetString(), path->GetStringLength());
    const auto schedule = document.FindMember("backup_schedule");
    if (schedule == document.MemberEnd() || !schedule->value.IsObject()) {
        return StoreResult::Invalid;
    }
    const auto& plan = schedule->value;
    const auto enabled = plan.FindMember("enabled");
    if (enabled == plan.MemberEnd() || !enabled->value.IsBool() || !readParts(plan, content.plan.parts)) {
        return StoreResult::Invalid;
    }
    content.plan.enabled = enabled->value.GetBool();
    const auto info = plan.FindMember("schedule_info");
    if (info == plan.MemberEnd() || !info->value.IsObject()) {
        return StoreResult::Invalid;
    }
    const auto* type = stringMember(info->value, "type");
    const auto* time = stringMember(info->value, "time");
    if (type == nullptr || time == nullptr) {
        return StoreResult::Invalid;
    }
    const auto kind = upper(type->GetString());
    if (kind == "DAILY") {
        content.plan.dailyTime = time->GetString();
        content.plan.weeklyTime.clear();
        content.plan.weeklyDay.clear();
    } else if (kind == "WEEKLY") {
        const auto* day = stringMember(info->value, "day");
        if (day == nullptr) {
            return StoreResult::Invalid;
        }
        content.plan.dailyTime.clear();
        content.plan.weeklyTime = time->GetString();
        content.plan.weeklyDay = upper(day->GetString());
    } else {
        return StoreResult::Invalid;
    }
    const auto files = document.FindMember("backup_files");
    if (files != document.MemberEnd() && files->value.IsArray()) {
        for (const auto& element : files->value.GetArray()) {
            if (!element.IsObject()) {
                continue;
            }
            BackupFileRecord record;
            const auto* name = stringMember(element, "filename");
            const auto* version = stringMember(element, "file_version");
            const auto* stamp = stringMember(element, "backup_time");
            const auto size = element.FindMember("file_size");
            // A size must be written as a floating-point number (12.0, not 12).
            if (name == nullptr || version == nullptr || stamp == nullptr || size == element.MemberEnd() ||
                !size->value.IsDouble() || !readParts(element, record.parts)) {
                continue;
            }
            record.filename = name->GetString();
            record.fileVersion = version->GetString();
            record.backupTime = stamp->GetString();
            record.fileSize = static_cast<float>(size->value.GetDouble());
            content.files.emplace(record.filename, record);
        }
    }
    out = std::move(content);
    return StoreResult::Ok;
}

std::string storeText(const StoreContent& content)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("backup_path");
    writer.String(content.backupPath.c_str(), static_cast<rapidjson::SizeType>(content.backupPath.size()));
    writer.Key("backup_schedule");
    writer.StartObject();
    writer.Key("enabled");
    writer.Bool(content.plan.enabled);
    writeParts(writer, content.plan.parts);
    writer.Key("schedule_info");
    writer.StartObject();
    writer.Key("type");
    if (!content.plan.dailyTime.empty()) {
        writer.String("DAILY");
        writer.Key("time");
        writer.String(content.plan.dailyTime.c_str());
    } else {
        writer.String("WEEKLY");
        writer.Key("time");
        writer.String(content.plan.weeklyTime.c_str());
        writer.Key("day");
        writer.String(content.plan.weeklyDay.c_str());
    }
    writer.EndObject();
    writer.EndObject();
    writer.Key("backup_files");
    writer.StartArray();
    for (const auto& [key, record] : content.files) {
        writer.StartObject();
        writer.Key("filename");
        writer.String(record.filename.c_str());
        writer.Key("file_size");
        // Shortest form that reads back to the same double, always with ".0" or an exponent.
        writer.Double(static_cast<double>(record.fileSize));
        writer.Key("file_version");
        writer.String(record.fileVersion.c_str());
        writer.Key("backup_time");
        writer.String(record.backupTime.c_str());
        writeParts(writer, record.parts);
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

StoreResult writeStore(const std::filesystem::path& file, const StoreContent& content)
{
    const std::string text = storeText(content);
    const auto temporary = file.string() + ".tmp";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return StoreResult::WriteFailed;
    }
    std::string_view left = text;
    bool ok = true;
    while (ok && !left.empty()) {
        const ssize_t wrote = ::write(fd, left.data(), left.size());
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        if (ok) {
            left.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return StoreResult::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return StoreResult::Ok;
}

} // namespace Vantrel::scheduler
