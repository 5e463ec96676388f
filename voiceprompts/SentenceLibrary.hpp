#pragma once

// The interface of englishvoice.so and mandarinvoice.so as their hosts see it: plain C
// names, resolved with dlsym. A Lang is the opaque instance CreateLang makes; boolean
// arguments are bytes (any non-zero value is true); times are seconds since the epoch.

#include <cstdint>

struct Lang;

extern "C" {

/// 0, or 501 (pointer left null) when out is null or size is above 2^31.
int CreateLang(std::uint32_t size, Lang** out);
void DestroyLang(Lang* lang);
/// 0, or 501 when the file cannot be read or is not acceptable 16-bit PCM WAVE.
int CreateSentence(Lang* lang, const char* path, const char* name);
int RemoveSentence(Lang* lang);
/// Bytes copied into dest (0 when nothing is queued, wanted is negative or lang null).
int Consume(Lang* lang, void* dest, int wanted);
int Flush(Lang* lang);
/// Bytes queued.
std::uint32_t Size(Lang* lang);
int GeneralCount(Lang* lang, int n);
int IteratedDigitalSequence(Lang* lang, const char* text);
int DateTime(Lang* lang, std::int64_t time, unsigned char sayDate, unsigned char sayTime,
             unsigned char hour24);
int TelephoneNumber(Lang* lang, const char* text);
/// 0 when the name was found and queued, -1 otherwise.
int Sentence(Lang* lang, const char* name, unsigned char builtIn);
int Ip();
int Money();
int Spell();
int Synthetize();
int TimeInterval();
/// 0, or 502 for an unknown zone (the Lang keeps its zone); a Windows zone name as the
/// tenant record holds it, or an IANA id. DateTime speaks UTC until a zone is set.
int SetTimeZone(Lang* lang, const char* zone);

}  // extern "C"
