/*
 * Loads a sentence library at run time, binds its C entry points and wraps its calls for one
 * call's prompt queue. forLanguage hands out a cached library, PromptQueue::create makes a Lang in
 * it, and the queue's methods pass that Lang to the entry points until the destructor gives it
 * back.
 */
#include "voicemail/PromptLibrary.hpp"

#include "platform/SystemInfo.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace Vantrel::voicemail {

namespace {

// Function is deduced from the member passed as out, so the symbol is cast to whatever type
// Entries declares; nothing checks that type against the library.
template <typename Function>
bool resolve(void* handle, const char* name, Function& out)
{
    out = reinterpret_cast<Function>(::dlsym(handle, name));
    if (out == nullptr) {
        std::printf("dll sym error [%s]\n", name);
        return false;
    }
    return true;
}

} // namespace

PromptLibrary::PromptLibrary(void* handle) : mHandle(handle)
{
    // The &= does not short-circuit, so a library lacking several symbols gets a console line for
    // each.
    bool complete = true;
    complete &= resolve(handle, "CreateLang", mEntries.createLang);
    complete &= resolve(handle, "DestroyLang", mEntries.destroyLang);
    complete &= resolve(handle, "CreateSentence", mEntries.createSentence);
    complete &= resolve(handle, "Consume", mEntries.consume);
    complete &= resolve(handle, "Flush", mEntries.flush);
    complete &= resolve(handle, "GeneralCount", mEntries.generalCount);
    complete &= resolve(handle, "DateTime", mEntries.dateTime);
    complete &= resolve(handle, "TelephoneNumber", mEntries.telephoneNumber);
    complete &= resolve(handle, "Sentence", mEntries.sentence);
    complete &= resolve(handle, "SetTimeZone", mEntries.setTimeZone);
    // A null mHandle marks the library as unusable; forLanguage tests it before handing the object
    // out.
    if (!complete) {
        mHandle = nullptr;
    }
}

const PromptLibrary* PromptLibrary::forLanguage(const std::string& promptLanguage, const std::string& folder)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<PromptLibrary>> loaded; // never unloaded
    const std::string file = promptLanguage == "CHINESE" ? "mandarinvoice.so" : "englishvoice.so";
    const std::string where = folder.empty() ? platform::programDirectory() : folder;
    // Held across the load as well, so two first calls for one language cannot load and insert the
    // library twice.
    std::lock_guard guard(lock);
    // The key is the file name alone: once a library is cached, a different folder argument has no
    // effect. One lacking an entry point is cached too and keeps giving nullptr without a new
    // load.
    if (const auto found = loaded.find(file); found != loaded.end()) {
        return found->second->mHandle != nullptr ? found->second.get() : nullptr;
    }
    // RTLD_LOCAL keeps the equally named entry points of the two libraries apart.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        handle = ::dlopen((where + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        std::printf("Dll open error [%s]\n", ::dlerror());
        return nullptr; // tried again by the next call
    }
    auto library = std::unique_ptr<PromptLibrary>(new PromptLibrary(handle));
    // Taken before the move; the object stays at its address because the map holds only the
    // pointer.
    const PromptLibrary* result = library->mHandle != nullptr ? library.get() : nullptr;
    loaded.emplace(file, std::move(library));
    return result;
}

std::unique_ptr<PromptQueue> PromptQueue::create(const PromptLibrary& library)
{
    Lang* lang = nullptr;
    if (library.entries().createLang(kQueueBytes, &lang) != 0 || lang == nullptr) {
        return nullptr;
    }
    // The queue keeps a reference to the library's entries, so the library must outlive it; the
    // cache sees to that.
    return std::unique_ptr<PromptQueue>(new PromptQueue(library.entries(), lang));
}

PromptQueue::~PromptQueue() { mEntries.destroyLang(mLang); }

void PromptQueue::flush() const { (void)mEntries.flush(mLang); }

void PromptQueue::say(const std::string& name, bool builtIn) const
{
    (void)mEntries.sentence(mLang, name.c_str(), builtIn ? 1 : 0);
}

void PromptQueue::count(int n) const { (void)mEntries.generalCount(mLang, n); }

void PromptQueue::dateTime(std::int64_t time, bool hour24) const
{
    (void)mEntries.dateTime(mLang, time, 1, 1, hour24 ? 1 : 0);
}

void PromptQueue::telephoneNumber(const std::string& number) const
{
    (void)mEntries.telephoneNumber(mLang, number.c_str());
}

bool PromptQueue::addFile(const std::string& path, const std::string& name) const
{
    return mEntries.createSentence(mLang, path.c_str(), name.c_str()) == 0;
}

void PromptQueue::setTimeZone(const std::string& zone) const
{
    // An empty zone leaves the queue's time zone as it is.
    if (!zone.empty()) {
        (void)mEntries.setTimeZone(mLang, zone.c_str());
    }
}

int PromptQueue::consume(void* dest, int bytes) const { return mEntries.consume(mLang, dest, bytes); }

} // namespace Vantrel::voicemail
