#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct Lang;

namespace Vantrel::voicemail {

/// One loaded sentence library ("englishvoice.so" or "mandarinvoice.so") with the entry
/// points a call uses. A library is looked for by name first (the loader's own search),
/// then in the given folder (the program's own by default). Loaded libraries stay loaded
/// for the life of the process.
/// Thread: any thread; the entry points are the library's, each Lang with its own lock.
class PromptLibrary {
public:
    struct Entries {
        int (*createLang)(std::uint32_t, Lang**) = nullptr;
        void (*destroyLang)(Lang*) = nullptr;
        int (*createSentence)(Lang*, const char*, const char*) = nullptr;
        int (*consume)(Lang*, void*, int) = nullptr;
        int (*flush)(Lang*) = nullptr;
        int (*generalCount)(Lang*, int) = nullptr;
        int (*dateTime)(Lang*, std::int64_t, unsigned char, unsigned char, unsigned char) = nullptr;
        int (*telephoneNumber)(Lang*, const char*) = nullptr;
        int (*sentence)(Lang*, const char*, unsigned char) = nullptr;
        int (*setTimeZone)(Lang*, const char*) = nullptr;
    };

    /// The library for a caller's prompt language: Mandarin for exactly "CHINESE",
    /// English otherwise; nullptr (with the reason on the console) when it cannot be
    /// loaded or lacks an entry point.
    [[nodiscard]] static const PromptLibrary* forLanguage(const std::string& promptLanguage,
                                                          const std::string& folder);
    [[nodiscard]] const Entries& entries() const { return mEntries; }

private:
    explicit PromptLibrary(void* handle);

    void* mHandle;
    Entries mEntries;
};

/// One call's prompt queue in a sentence library, made with CreateLang and destroyed
/// with the object. The audio tap pulls it with `consume`.
/// Thread: any thread (the Lang locks itself).
class PromptQueue {
public:
    static constexpr std::uint32_t kQueueBytes = 2048000;

    /// nullptr when the library cannot make a queue.
    [[nodiscard]] static std::unique_ptr<PromptQueue> create(const PromptLibrary& library);
    ~PromptQueue();
    PromptQueue(const PromptQueue&) = delete;
    PromptQueue& operator=(const PromptQueue&) = delete;

    void flush() const;
    /// Queues a built-in prompt ("voicemail/beep") or, with builtIn false, a sentence
    /// made by addFile.
    void say(const std::string& name, bool builtIn = true) const;
    void count(int n) const;
    void dateTime(std::int64_t time, bool hour24) const;
    void telephoneNumber(const std::string& number) const;
    /// Makes a sentence named `name` from a WAV file; false when it cannot be read.
    bool addFile(const std::string& path, const std::string& name) const;
    void setTimeZone(const std::string& zone) const;
    /// Bytes of queued 8 kHz 16-bit mono audio copied into dest.
    [[nodiscard]] int consume(void* dest, int bytes) const;

private:
    PromptQueue(const PromptLibrary::Entries& entries, Lang* lang) : mEntries(entries), mLang(lang) {}

    const PromptLibrary::Entries& mEntries;
    Lang* mLang;
};

} // namespace Vantrel::voicemail
