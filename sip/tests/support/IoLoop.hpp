/*
 * Gives tests an event loop on a background thread and a throwaway TLS certificate made with the
 * openssl command. The test thread hands work to the loop through call(), which blocks until the
 * result is there.
 */
#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace sip::test {

/// An io_context run on its own thread; call() runs a function on it and waits.
class IoLoop {
public:
    IoLoop() : mGuard(mIo.get_executor()), mThread([this] { mIo.run(); }) {}
    ~IoLoop()
    {
        // stop() makes run() return even while operations are pending; without it, join() could
        // wait for ever.
        mGuard.reset();
        mIo.stop();
        mThread.join();
    }
    boost::asio::io_context& io() { return mIo; }

    template <class F>
    auto call(F&& f) -> decltype(f())
    {
        std::packaged_task<decltype(f())()> task(std::forward<F>(f));
        auto future = task.get_future();
        // Capturing task by reference works because this frame waits for it to finish. Calling
        // from the loop's own thread would therefore deadlock. An exception from f is rethrown by
        // get().
        boost::asio::post(mIo, [&task] { task(); });
        return future.get();
    }

private:
    // Order matters: the guard needs the context, and the thread, which enters run() at once, must
    // come last.
    boost::asio::io_context mIo;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mGuard;
    std::thread mThread;
};

constexpr auto kWait = std::chrono::seconds(10);
inline auto deadline() { return std::chrono::steady_clock::now() + kWait; }

/// A self-signed certificate and key for a name ("localhost") in a fresh temporary folder.
struct TestCertificate {
    std::string folder;
    std::string certificate;
    std::string key;

    static TestCertificate make(const std::string& commonName = "localhost")
    {
        TestCertificate c;
        const char* root = std::getenv("VT_TEST_ROOT");
        std::string tmpl = std::string(root ? root : "/tmp") + "/siptls.XXXXXX";
        c.folder = mkdtemp(tmpl.data()) ? tmpl : std::string();
        c.certificate = c.folder + "/cert.pem";
        c.key = c.folder + "/key.pem";
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                    "-keyout " + c.key + " -out " + c.certificate +
                                    " -days 2 -subj /CN=" + commonName + " >/dev/null 2>&1";
        // An empty folder is how callers learn of failure.
        if (std::system(command.c_str()) != 0)
            c.folder.clear();
        return c;
    }
    void remove() const
    {
        std::error_code ec;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ec);
    }
};

} // namespace sip::test
