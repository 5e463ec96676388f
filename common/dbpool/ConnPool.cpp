#include "common/dbpool/ConnPool.hpp"

#include <pqxx/except>

#include <poll.h>
#include <sys/socket.h>

namespace pqxx {

ConnPool::ConnPool(std::string database, std::string hostAddress, std::int32_t port,
                   std::string user, std::string password, std::uint32_t maximum,
                   std::uint32_t minimum, std::chrono::milliseconds acquireWait)
    : mDatabase(std::move(database)), mHostAddress(std::move(hostAddress)), mPort(port),
      mUser(std::move(user)), mPassword(std::move(password)), mMaximum(maximum), mMinimum(minimum),
      mAcquireWait(acquireWait < std::chrono::milliseconds::zero() ? std::chrono::milliseconds::zero()
                                                                   : acquireWait)
{
}

ConnPool::~ConnPool()
{
    closeAll();
}

std::string ConnPool::quoteValue(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '\'';
    return out;
}

std::string ConnPool::buildConnectionString(std::string_view database, std::string_view hostAddress,
                                            std::int32_t port, std::string_view user,
                                            std::string_view password)
{
    std::string s = "dbname=" + quoteValue(database);
    s += " hostaddr=" + quoteValue(hostAddress);
    s += " port=" + quoteValue(std::to_string(port));
    s += " user=" + quoteValue(user);
    s += " password=" + quoteValue(password);
    return s;
}

void ConnPool::open()
{
    std::lock_guard lock(mMutex);
    mConnString = buildConnectionString(mDatabase, mHostAddress, mPort, mUser, mPassword);
    for (std::uint32_t i = 0; i < mMinimum; ++i)
        mEntries.push_back(Entry{std::make_unique<connection>(mConnString), false});
}

ConnPool::Handle ConnPool::lend(Entry& entry)
{
    entry.inUse = true;
    return Handle(entry.conn.get(), [this](connection* c) { release(c); });
}

// An idle connection has nothing to read. Readable data or end of file means the server
// ended the session (a restart, an administrator's termination): closing it here lets the
// client library open it again when the borrower's transaction begins, instead of failing
// the borrower's first statement. A connection that broke while lent is closed too: the
// client library reopens only a closed one, and would fail the next borrower's first
// transaction on the broken one.
void ConnPool::reviveIfDropped(connection& conn)
{
    if (!conn.is_open()) {
        conn.disconnect();
        return;
    }
    const int fd = conn.sock();
    if (fd < 0)
        return;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        conn.disconnect();
}

ConnPool::Handle ConnPool::acquire()
{
    std::unique_lock lock(mMutex);
    const auto deadline = std::chrono::steady_clock::now() + mAcquireWait;
    for (;;) {
        for (auto& entry : mEntries) {
            if (!entry.inUse) {
                reviveIfDropped(*entry.conn);
                return lend(entry);
            }
        }
        if (mEntries.size() + mOpening < mMaximum)
            return openAndLend(lock);
        if (mReturned.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a connection may have come back just as the wait ended.
            for (auto& entry : mEntries) {
                if (!entry.inUse) {
                    reviveIfDropped(*entry.conn);
                    return lend(entry);
                }
            }
            if (mEntries.size() + mOpening < mMaximum)
                return openAndLend(lock);
            throw failure("no database connection came free within " + std::to_string(mAcquireWait.count()) +
                          " ms (all " + std::to_string(mMaximum) + " in use)");
        }
    }
}

// Opens a connection with the lock released (a connect can take long), holding its
// place against the maximum meanwhile.
ConnPool::Handle ConnPool::openAndLend(std::unique_lock<std::mutex>& lock)
{
    if (mConnString.empty())
        mConnString = buildConnectionString(mDatabase, mHostAddress, mPort, mUser, mPassword);
    const std::string conninfo = mConnString;
    ++mOpening;
    lock.unlock();
    std::unique_ptr<connection> conn;
    try {
        conn = std::make_unique<connection>(conninfo);
    } catch (...) {
        lock.lock();
        --mOpening;
        lock.unlock();
        // The place is free again for a waiting borrower to try.
        mReturned.notify_one();
        throw;
    }
    lock.lock();
    --mOpening;
    mEntries.push_back(Entry{std::move(conn), false});
    return lend(mEntries.back());
}

ConnPool::RawConnection ConnPool::newConnection()
{
    std::string conninfo;
    {
        std::lock_guard lock(mMutex);
        if (mConnString.empty())
            mConnString = buildConnectionString(mDatabase, mHostAddress, mPort, mUser, mPassword);
        conninfo = mConnString;
    }
    RawConnection conn(PQconnectdb(conninfo.c_str()), &PQfinish);
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK)
        throw broken_connection(conn ? PQerrorMessage(conn.get()) : "out of memory");
    return conn;
}

void ConnPool::release(connection* conn)
{
    {
        std::lock_guard lock(mMutex);
        for (auto& entry : mEntries) {
            if (entry.conn.get() == conn) {
                entry.inUse = false;
                break;
            }
        }
    }
    mReturned.notify_one();
}

void ConnPool::closeAll()
{
    std::lock_guard lock(mMutex);
    for (auto& entry : mEntries)
        entry.conn->disconnect();
    mEntries.clear();
}

std::size_t ConnPool::size() const
{
    std::lock_guard lock(mMutex);
    return mEntries.size();
}

std::size_t ConnPool::idleCount() const
{
    std::lock_guard lock(mMutex);
    std::size_t n = 0;
    for (const auto& entry : mEntries)
        n += entry.inUse ? 0 : 1;
    return n;
}

} // namespace pqxx
