// Build tool of the sentence libraries: wraps synthesised PCM in WAVE files, makes the
// beep, and turns a prompt table with its WAVE files into a C++ source that embeds them.
//   voiceprompts_tool wav IN.raw OUT.wav      raw 8 kHz mono s16le to WAVE (16-byte fmt)
//   voiceprompts_tool beep OUT.wav            the 1 kHz tone (18-byte fmt, extension 0)
//   voiceprompts_tool embed OUT.cpp FUNCTION TABLE.tsv WAV_DIR
// Output files are written beside their target and renamed into place, so an
// interrupted build never leaves a partial file that looks finished. Same input, same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 8000;
// Shorter than this, a clip is no word at all; longer, the text wants splitting.
constexpr std::size_t kMinClipBytes = kRate * 2 / 10;
constexpr std::size_t kMaxClipBytes = kRate * 2 * 20;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void putTag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// RIFF/WAVE with only "fmt " and "data"; fmtSize 18 adds a zero extension size.
Bytes makeWave(const Bytes& pcm, std::uint32_t fmtSize) {
    Bytes out;
    const auto dataSize = static_cast<std::uint32_t>(pcm.size());
    putTag(out, "RIFF");
    put32(out, 4 + 8 + fmtSize + 8 + dataSize);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, fmtSize);
    put16(out, 1);  // PCM
    put16(out, 1);
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    if (fmtSize == 18) {
        put16(out, 0);
    }
    putTag(out, "data");
    put32(out, dataSize);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) {
            std::cerr << "cannot write " << temporary << "\n";
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::cerr << "cannot rename " << temporary << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

bool writeBytes(const std::string& path, const Bytes& bytes) {
    return writeFile(path, std::string(bytes.begin(), bytes.end()));
}

int wav(const std::string& rawPath, const std::string& wavPath) {
    Bytes pcm;
    if (!readFile(rawPath, pcm)) {
        std::cerr << "cannot read " << rawPath << "\n";
        return 1;
    }
    if (pcm.size() % 2 != 0 || pcm.size() < kMinClipBytes || pcm.size() > kMaxClipBytes) {
        std::cerr << rawPath << ": " << pcm.size() << " bytes is not a clip of 0.1 to 20 s\n";
        return 1;
    }
    return writeBytes(wavPath, makeWave(pcm, 16)) ? 0 : 1;
}

int beep(const std::string& wavPath) {
    constexpr int kSamples = 4698;
    constexpr int kRamp = kRate * 5 / 1000;
    constexpr double kAmplitude = 16384.0;  // -6 dBFS
    Bytes pcm;
    for (int i = 0; i < kSamples; ++i) {
        const int edge = std::min(i, kSamples - 1 - i);
        const double gain = edge < kRamp ? static_cast<double>(edge) / kRamp : 1.0;
        const double phase = 2.0 * std::numbers::pi * 1000.0 * i / kRate;
        const auto sample = static_cast<std::int16_t>(std::lround(kAmplitude * gain * std::sin(phase)));
        put16(pcm, static_cast<std::uint16_t>(sample));
    }
    return writeBytes(wavPath, makeWave(pcm, 18)) ? 0 : 1;
}

struct Row {
    int id;
    std::string name;
};

bool readTable(const std::string& path, std::vector<Row>& rows) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto firstTab = line.find('\t');
        const auto secondTab = line.find('\t', firstTab + 1);
        if (firstTab == std::string::npos || secondTab == std::string::npos) {
            std::cerr << path << ":" << lineNumber << ": want id, name and text\n";
            return false;
        }
        Row row{std::atoi(line.substr(0, firstTab).c_str()),
                line.substr(firstTab + 1, secondTab - firstTab - 1)};
        if (row.id <= 0 || row.name.empty() || row.name.find('"') != std::string::npos ||
            row.name.find('\\') != std::string::npos) {
            std::cerr << path << ":" << lineNumber << ": bad id or name\n";
            return false;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

int embed(const std::string& outPath, const std::string& function, const std::string& tablePath,
          const std::string& wavDir) {
    std::vector<Row> rows;
    if (!readTable(tablePath, rows)) {
        return 1;
    }
    std::ostringstream out;
    out << "// Generated by voiceprompts_tool from "
        << std::filesystem::path(tablePath).filename().string() << "; do not edit.\n"
        << "#include \"voiceprompts/EmbeddedClip.hpp\"\n\n"
        << "namespace Vantrel::voiceprompts {\nnamespace {\n\n";
    for (const Row& row : rows) {
        Bytes wave;
        const std::string wavPath = wavDir + "/" + std::to_string(row.id) + ".wav";
        if (!readFile(wavPath, wave) || wave.empty()) {
            std::cerr << "cannot read " << wavPath << "\n";
            return 1;
        }
        out << "const unsigned char kClip" << row.id << "[] =";
        // Octal escapes are always three digits, so no following character joins them.
        char escaped[8];
        for (std::size_t i = 0; i < wave.size(); ++i) {
            if (i % 32 == 0) {
                out << "\n    \"";
            }
            std::snprintf(escaped, sizeof escaped, "\\%03o", wave[i]);
            out << escaped;
            if (i % 32 == 31 || i + 1 == wave.size()) {
                out << "\"";
            }
        }
        out << ";\n";
    }
    out << "\nconst EmbeddedClip kClips[] = {\n";
    for (const Row& row : rows) {
        out << "    {" << row.id << ", \"" << row.name << "\", kClip" << row.id
            << ", sizeof kClip" << row.id << " - 1},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedClip> " << function << "() {\n    return kClips;\n}\n\n"
        << "}  // namespace Vantrel::voiceprompts\n";
    return writeFile(outPath, out.str()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "wav") {
        return wav(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "beep") {
        return beep(args[1]);
    }
    if (args.size() == 5 && args[0] == "embed") {
        return embed(args[1], args[2], args[3], args[4]);
    }
    std::cerr << "usage: voiceprompts_tool wav IN.raw OUT.wav | beep OUT.wav |"
                 " embed OUT.cpp FUNCTION TABLE.tsv WAV_DIR\n";
    return 2;
}
