#include "platform/OutputCapture.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantrel::platform {

OutputCapture::OutputCapture(std::string path, std::uint64_t maxBytes, unsigned keep)
    : mPath(std::move(path)), mMaxBytes(maxBytes), mKeep(keep)
{
}

OutputCapture::~OutputCapture()
{
    close();
}

bool OutputCapture::open()
{
    int ends[2];
    if (mThread.joinable() || pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    mReadEnd = ends[0];
    mWriteEnd = ends[1];
    mStop = eventfd(0, EFD_CLOEXEC);
    if (mStop < 0 || !openFile()) {
        close();
        return false;
    }
    try {
        mThread = std::thread([this] { copy(); });
    } catch (const std::system_error&) {
        close();
        return false;
    }
    return true;
}

void OutputCapture::close()
{
    if (mWriteEnd >= 0) {
        ::close(mWriteEnd);
        mWriteEnd = -1;
    }
    if (mThread.joinable()) {
        const std::uint64_t one = 1;
        const auto written = ::write(mStop, &one, sizeof one);
        (void)written;
        mThread.join();
    }
    for (int* fd : {&mReadEnd, &mStop, &mFile}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void OutputCapture::copy()
{
    char buffer[16384];
    bool stopping = false;
    while (true) {
        pollfd fds[] = {{mReadEnd, POLLIN, 0}, {mStop, POLLIN, 0}};
        // Once asked to stop, only what is already in the pipe is copied.
        const int ready = poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        if (!stopping && (fds[1].revents & POLLIN) != 0) {
            stopping = true;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) {
            if (stopping) {
                continue;
            }
            return;
        }
        const ssize_t got = read(mReadEnd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        write(buffer, static_cast<std::size_t>(got));
    }
}

void OutputCapture::write(const char* data, std::size_t size)
{
    // What one read took may be larger than the cap (a burst the copying thread read late):
    // it goes in pieces of at most the cap, each rolling the file when it would overflow,
    // so a burst is not cut to its tail and every file stays within the cap.
    while (size > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, mMaxBytes));
        if (mSize > 0 && mSize + piece > mMaxBytes) {
            roll();
        }
        if (mFile < 0) {
            return;
        }
        for (std::size_t left = piece; left > 0;) {
            const ssize_t put = ::write(mFile, data, left);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return;
            }
            data += put;
            left -= static_cast<std::size_t>(put);
            size -= static_cast<std::size_t>(put);
            mSize += static_cast<std::uint64_t>(put);
        }
    }
}

void OutputCapture::roll()
{
    if (mFile >= 0) {
        ::close(mFile);
        mFile = -1;
    }
    if (mKeep == 0) {
        (void)::unlink(mPath.c_str());
    } else {
        for (unsigned i = mKeep; i > 1; --i) {
            (void)std::rename((mPath + "." + std::to_string(i - 1)).c_str(), (mPath + "." + std::to_string(i)).c_str());
        }
        (void)std::rename(mPath.c_str(), (mPath + ".1").c_str());
    }
    (void)openFile();
}

bool OutputCapture::openFile()
{
    mFile = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (mFile < 0) {
        return false;
    }
    struct stat info {};
    mSize = fstat(mFile, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return true;
}

} // namespace Vantrel::platform
