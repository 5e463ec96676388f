/*
 * Converts the music-on-hold settings between their JSON file and a MohConfig record. Loading
 * reads the whole text, checks the required top-level members before copying the first one, and
 * fills a local record that reaches the caller only when everything passed. It also looks at the
 * disk, because music entries without a usable file are left out, so the record can hold fewer
 * entries than the text. Saving builds the complete JSON in memory, writes it to a side file and
 * renames that over the real one.
 */
#include "moh/MohConfig.hpp"

#include "moh/MusicPath.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace Vantrel::moh {

namespace {

using Value = rapidjson::Value;

// The caller must have checked that the value is a JSON object. On false, `out` keeps the entries
// read so far, and parse then rejects the whole record.
bool readStringMap(const Value& object, std::map<std::string, std::string>& out)
{
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (!it->value.IsString()) {
            return false;
        }
        // Assignment overwrites, so a name that occurs twice in the JSON keeps its last value.
        out[it->name.GetString()] = it->value.GetString();
    }
    return true;
}

/// Reads a list of one-member objects {key: text}; false on any other element.
template <typename Take>
bool readPairList(const Value& array, Take take)
{
    for (const auto& element : array.GetArray()) {
        // The order of the tests matters: MemberBegin may be dereferenced only once the element is
        // known to be an object with at least one member. An empty array runs no test and
        // succeeds.
        if (!element.IsObject() || element.MemberCount() == 0 || !element.MemberBegin()->value.IsString()) {
            return false;
        }
        take(element.MemberBegin()->name.GetString(), element.MemberBegin()->value.GetString());
    }
    return true;
}

bool readTenant(const std::string& tenant, const Value& value, const std::string& musicRoot, TenantMusic& out)
{
    if (!value.IsObject()) {
        return false;
    }
    // The flags are optional: a missing one reads as false, and so does a value that is not a JSON
    // boolean, such as 1. Neither rejects the file.
    const auto flag = [&](const char* name) {
        const auto it = value.FindMember(name);
        return it != value.MemberEnd() && it->value.IsBool() && it->value.GetBool();
    };
    out.isControlBehaviour = flag("isControlBehaviour");
    out.isMohPerDay = flag("isMohPerDay");
    const auto files = value.FindMember("wavfiles");
    if (files == value.MemberEnd() || !files->value.IsArray()) {
        return false;
    }
    // A tenant id that cannot be a folder name, such as "a/b", does not reject the file; the
    // tenant is kept with an empty wavfiles.
    const bool tenantOk = isTenantFolder(tenant);
    if (!readPairList(files->value, [&](const std::string& key, const std::string& name) {
            // A file that is gone from disk, or whose name leads out of the folder, plays
            // nothing: it is dropped here and so from the next save.
            std::error_code error;
            // The name checks come first, so no path is built and the disk is not asked for a name
            // like "../x.wav". The overload with an error code reports a failed lookup as false
            // instead of throwing.
            if (tenantOk && isMusicFileName(name) &&
                std::filesystem::is_regular_file(musicFilePath(musicRoot, tenant, name), error)) {
                out.wavfiles[key] = name;
            }
        })) {
        return false;
    }
    const auto paths = value.FindMember("wavfilespath");
    if (paths != value.MemberEnd() && paths->value.IsArray()) {
        return readPairList(paths->value,
                            [&](const std::string& key, const std::string& path) { out.wavfilespath[key] = path; });
    }
    // Without a list of paths, each music key that was kept gets an empty path, so both maps hold
    // the same keys.
    for (const auto& [key, name] : out.wavfiles) {
        out.wavfilespath[key] = "";
    }
    return true;
}

int parse(const std::string& text, const std::string& musicRoot, MohConfig& out)
{
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject()) {
        return kConfigRejected;
    }
    const auto has = [&](const char* name, auto test) {
        const auto it = document.FindMember(name);
        return it != document.MemberEnd() && test(it->value);
    };
    const auto isString = [](const Value& v) { return v.IsString(); };
    const auto isInt = [](const Value& v) { return v.IsInt(); };
    const auto isObject = [](const Value& v) { return v.IsObject(); };
    // RapidJSON's operator[] requires the member to exist, so the reads below depend on this
    // check. IsInt refuses "5060" in quotes, 5060.0 and numbers beyond 32 bits such as 3000000000.
    if (!has("sipServer", isString) || !has("sipPort", isInt) || !has("sipTransport", isString) ||
        !has("stunServer", isString) || !has("pbxConnectStr", isString) || !has("stunPort", isInt) ||
        !has("domains", isObject) || !has("passwords", isObject) || !has("mohs", isObject)) {
        return kConfigRejected;
    }
    out.sipServer = document["sipServer"].GetString();
    out.sipPort = document["sipPort"].GetInt();
    out.sipTransport = document["sipTransport"].GetString();
    out.stunServer = document["stunServer"].GetString();
    out.stunPort = document["stunPort"].GetInt();
    out.pbxConnectStr = document["pbxConnectStr"].GetString();
    if (!readStringMap(document["domains"], out.domains) || !readStringMap(document["passwords"], out.passwords)) {
        return kConfigRejected;
    }
    const Value& mohs = document["mohs"];
    for (auto it = mohs.MemberBegin(); it != mohs.MemberEnd(); ++it) {
        TenantMusic music;
        if (!readTenant(it->name.GetString(), it->value, musicRoot, music)) {
            return kConfigRejected;
        }
        out.mohs[it->name.GetString()] = std::move(music);
    }
    return kConfigOk;
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void writeString(Writer& w, const std::string& text)
{
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void writeMap(Writer& w, const std::map<std::string, std::string>& map)
{
    w.StartObject();
    for (const auto& [key, value] : map) {
        writeString(w, key);
        writeString(w, value);
    }
    w.EndObject();
}

// A map of 1 to a.wav and 2 to b.wav becomes [{"1":"a.wav"},{"2":"b.wav"}], the shape readPairList
// takes back.
void writePairList(Writer& w, const std::map<std::string, std::string>& map)
{
    w.StartArray();
    for (const auto& [key, value] : map) {
        w.StartObject();
        writeString(w, key);
        writeString(w, value);
        w.EndObject();
    }
    w.EndArray();
}

} // namespace

int loadMohConfig(const std::string& file, const std::string& musicRoot, MohConfig& out)
{
    if (file.empty()) {
        return kConfigNoFileName;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return kConfigCannotOpen;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return kConfigCannotOpen;
    }
    MohConfig read;
    const int result = parse(text, musicRoot, read);
    if (result == kConfigOk) {
        out = std::move(read);
    }
    return result;
}

std::string mohConfigJson(const MohConfig& config)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("sipServer");
    writeString(w, config.sipServer);
    w.Key("sipPort");
    w.Int(config.sipPort);
    w.Key("sipTransport");
    writeString(w, config.sipTransport);
    w.Key("stunServer");
    writeString(w, config.stunServer);
    w.Key("stunPort");
    w.Int(config.stunPort);
    w.Key("pbxConnectStr");
    writeString(w, config.pbxConnectStr);
    w.Key("domains");
    writeMap(w, config.domains);
    w.Key("passwords");
    writeMap(w, config.passwords);
    w.Key("mohs");
    w.StartObject();
    for (const auto& [tenant, music] : config.mohs) {
        writeString(w, tenant);
        w.StartObject();
        w.Key("isMohPerDay");
        w.Bool(music.isMohPerDay);
        w.Key("isControlBehaviour");
        w.Bool(music.isControlBehaviour);
        w.Key("wavfiles");
        writePairList(w, music.wavfiles);
        w.Key("wavfilespath");
        writePairList(w, music.wavfilespath);
        w.EndObject();
    }
    w.EndObject();
    w.EndObject();
    return {buffer.GetString(), buffer.GetSize()};
}

int saveMohConfig(const std::string& file, const MohConfig& config)
{
    if (file.empty()) {
        return kConfigNoFileName;
    }
    const std::string text = mohConfigJson(config);
    // The side name is fixed, so saves of one file must not overlap.
    const std::string part = file + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kConfigCannotOpen;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next round starts
        // at offset 4096 with 5904 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps a crash from leaving the final name on data that never
    // reached the disk. A short write skips the sync, and the descriptor is closed either way.
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // Both names share a folder, so the rename replaces the old file in one step. If the write or
    // the rename failed, the side file is removed.
    if (!written || std::rename(part.c_str(), file.c_str()) != 0) {
        std::remove(part.c_str());
        return kConfigCannotOpen;
    }
    return kConfigOk;
}

} // namespace Vantrel::moh
