#pragma once
// A capture file of one RTP stream of PCMU audio carrying DTMF keys as tones (spandsp's
// generator, Q.23 frequencies), for SIPp to play into a call as a phone that sends its
// keys in band would: Ethernet, IPv4 and UDP framing, 20 ms packets on their own time.
#include <spandsp.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Vantrel::test {

namespace pcap {

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value)   // network order
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

inline void putLittle32(std::ofstream& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

} // namespace pcap

/// Writes `keys` as tones of `toneMs`, each followed by as much silence, after half a
/// second of silence; true when the file was written.
inline bool writeKeyTonePcap(const std::string& path, const std::string& keys, int toneMs = 100)
{
    constexpr int kRate = 8000;
    constexpr int kPacketSamples = 160;
    std::vector<std::int16_t> pcm(kRate / 2, 0);
    dtmf_tx_state_t* generator = dtmf_tx_init(nullptr);
    if (generator == nullptr)
        return false;
    dtmf_tx_set_timing(generator, toneMs, toneMs);
    (void)dtmf_tx_put(generator, keys.c_str(), static_cast<int>(keys.size()));
    std::int16_t block[kPacketSamples];
    for (int made; (made = dtmf_tx(generator, block, kPacketSamples)) > 0;)
        pcm.insert(pcm.end(), block, block + made);
    (void)dtmf_tx_free(generator);
    pcm.resize(pcm.size() + kRate / 2, 0);
    pcm.resize((pcm.size() + kPacketSamples - 1) / kPacketSamples * kPacketSamples, 0);

    std::ofstream out(path, std::ios::binary);
    pcap::putLittle32(out, 0xa1b2c3d4);   // the classic format, microseconds
    pcap::putLittle32(out, 0x00040002);   // version 2.4
    pcap::putLittle32(out, 0);
    pcap::putLittle32(out, 0);
    pcap::putLittle32(out, 65535);
    pcap::putLittle32(out, 1);            // Ethernet
    for (std::size_t at = 0, sequence = 0; at < pcm.size(); at += kPacketSamples, ++sequence) {
        std::vector<std::uint8_t> rtp{0x80, 0x00};   // version 2, PCMU
        pcap::put16(rtp, static_cast<std::uint16_t>(sequence));
        pcap::put32(rtp, static_cast<std::uint32_t>(at));
        pcap::put32(rtp, 0x5eed1e55);
        for (int i = 0; i < kPacketSamples; ++i)
            rtp.push_back(linear_to_ulaw(pcm[at + static_cast<std::size_t>(i)]));
        std::vector<std::uint8_t> frame(12, 0);
        pcap::put16(frame, 0x0800);
        const auto ipLength = static_cast<std::uint16_t>(20 + 8 + rtp.size());
        std::vector<std::uint8_t> ip{0x45, 0};
        pcap::put16(ip, ipLength);
        pcap::put32(ip, 0x00004000);   // no fragments
        ip.insert(ip.end(), {64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < ip.size(); i += 2)
            sum += static_cast<std::uint32_t>(ip[i] << 8 | ip[i + 1]);
        sum = (sum & 0xffff) + (sum >> 16);
        sum = (sum & 0xffff) + (sum >> 16);
        ip[10] = static_cast<std::uint8_t>(~sum >> 8);
        ip[11] = static_cast<std::uint8_t>(~sum);
        frame.insert(frame.end(), ip.begin(), ip.end());
        pcap::put16(frame, 10000);
        pcap::put16(frame, 10000);
        pcap::put16(frame, static_cast<std::uint16_t>(8 + rtp.size()));
        pcap::put16(frame, 0);   // no UDP checksum
        frame.insert(frame.end(), rtp.begin(), rtp.end());
        const std::uint64_t micros = sequence * 20000;
        pcap::putLittle32(out, static_cast<std::uint32_t>(micros / 1000000));
        pcap::putLittle32(out, static_cast<std::uint32_t>(micros % 1000000));
        pcap::putLittle32(out, static_cast<std::uint32_t>(frame.size()));
        pcap::putLittle32(out, static_cast<std::uint32_t>(frame.size()));
        out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    return static_cast<bool>(out);
}

} // namespace Vantrel::test
