#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Vantrel {

// The parameter records the media engine reads from a negotiated codec's parameter
// block (an int array of the descriptor). Field order is the engine's contract: it reads
// octet-align of AMR as the block's first value.

struct AmrRecord {
    std::int32_t octetAlign;
    char modeSet[50];   // the remote side's "mode-set", at most 49 characters
    std::int32_t modeChangePeriod;
    std::int32_t modeChangeCapability;
    std::int32_t modeChangeNeighbor;
    std::int32_t crc;
    std::int32_t robustSorting;
    std::int32_t interleaving;
    std::int32_t channels;
    std::int32_t maxRed;
};

struct SpeexRecord {
    std::uint8_t vbrWithVad;    // "vbr" equal to "vad"
    std::uint8_t comfortNoise;  // "cng" equal to "on"
    std::int32_t mode;
};

struct IsacRecord {
    std::int32_t ibitrate;
    std::int32_t maxbitrate;
};

struct H263Record {
    std::int32_t sqcif, qcif, cif, cif4, cif16, f, i, j, t, k, p, cpcf, bpp, hrd, packetization;
};

struct H264Record {
    std::uint8_t profileIdc;
    std::uint8_t profileIop;
    std::uint8_t levelIdc;
    std::int32_t maxMbps, maxFs, maxCpb, maxDpb, maxBr, redundantPicCap, parameterAdd, packetizationMode,
        spropInterleavingDepth, spropDeintBufReq, deintBufCap, spropInitBufTime, spropMaxDonDiff, maxRcmdNaluSize;
};

/// Copies a record into the start of a descriptor's parameter block of `values` ints.
template <class Record, int kValues>
void storeRecord(int* block, const Record& record)
{
    static_assert(std::is_trivially_copyable_v<Record>);
    static_assert(sizeof(Record) <= sizeof(int) * kValues, "record does not fit the parameter block");
    std::memcpy(block, &record, sizeof record);
}

/// Reads a record back from a parameter block.
template <class Record>
[[nodiscard]] Record loadRecord(const int* block)
{
    Record record;
    std::memcpy(&record, block, sizeof record);
    return record;
}

} // namespace Vantrel
