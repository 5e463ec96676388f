#pragma once

#include <memory>
#include <string>

namespace Vantrel {

/// What a program passes to the crash handler.
struct DumpParameters {
    std::wstring appName;
    std::wstring appVersion;
    int handlerTypes = 7;          // 1 fatal signals, 2 runtime aborts, 4 pure virtual calls
    std::wstring dumpFolder = L"../data/dump/";
    bool upload = false;           // carried, not acted on
    std::string text;              // carried, not acted on
};

/// The installed handler with its parameters.
class DumpImpl {
public:
    explicit DumpImpl(const DumpParameters& parameters);
    ~DumpImpl();
    DumpImpl(const DumpImpl&) = delete;
    DumpImpl& operator=(const DumpImpl&) = delete;

    [[nodiscard]] bool installed() const { return mInstalled; }
    [[nodiscard]] const DumpParameters& parameters() const { return mParameters; }

    /// Runs inside the crash: prints "dump result: ", "dump path: " and "dump id: "
    /// lines on standard output and returns succeeded. Async-signal-safe.
    static bool onMinidumpWritten(const char* folder, const char* id, bool succeeded);

private:
    DumpParameters mParameters;
    bool mInstalled = false;
};

/// The process's crash dumps: init installs a handler that writes "<folder>/<id>.dmp"
/// when the process crashes; a second init replaces the first handler; destruction
/// restores the handlers that were there before.
/// Thread: init while the program starts, before other threads run.
class Dump {
public:
    virtual ~Dump() = default;
    void init(const DumpParameters& parameters);
    [[nodiscard]] const DumpImpl* impl() const { return mImpl.get(); }

protected:
    [[nodiscard]] static std::unique_ptr<DumpImpl> makeImpl(const DumpParameters& parameters);

private:
    std::unique_ptr<DumpImpl> mImpl;
};

/// One instance of T per process, made on first use and destroyed at process exit.
template <typename T>
class Singleton : public T {
public:
    static T& instance()
    {
        static Singleton object;
        return object;
    }

private:
    Singleton() = default;
};

/// Narrows a wide text to UTF-8.
[[nodiscard]] std::string toUtf8(const std::wstring& text);

} // namespace Vantrel
