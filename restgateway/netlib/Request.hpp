#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace netlib {

/// One parsed HTTP request as the handlers see it: built complete by the server
/// before dispatch and never changed afterwards.
/// Thread: immutable once shared; any thread may read it.
class Request {
public:
    using Multimap = std::multimap<std::string, std::string>;

    Request() = default;
    virtual ~Request() = default;

    [[nodiscard]] std::string getBody() const { return mBody; }
    [[nodiscard]] const std::string& body() const { return mBody; }
    /// Client address, a colon and its port.
    [[nodiscard]] std::string source() const { return mSource; }
    /// The client address alone: the source text before the port.
    [[nodiscard]] std::string sourceAddress() const;
    [[nodiscard]] std::string getPath() const { return mPath; }
    [[nodiscard]] std::string getMethod() const { return mMethod; }
    [[nodiscard]] const Multimap& headers() const { return mHeaders; }
    [[nodiscard]] const Multimap& parameters() const { return mParameters; }

    /// First header whose name matches without regard to case, else `defaultValue`.
    [[nodiscard]] std::string getHeader(const std::string& name, const std::string& defaultValue) const;
    /// The header as an unsigned decimal number; 0 when absent, empty, not a
    /// number or too large. Leading digits count: "12abc" gives 12.
    void getHeaderNumber(const std::string& name, std::uint64_t& value) const;

    [[nodiscard]] bool hasParameter(const std::string& name) const;
    /// First parameter whose name matches without regard to case, else empty.
    [[nodiscard]] std::string getParameter(const std::string& name) const;
    /// The parameter as an unsigned 32-bit decimal number; 0 when absent or not a
    /// number. Returns false when the value is a number too large for 32 bits.
    bool getParameterNumber(const std::string& name, std::uint32_t& value) const;

    void setBody(std::string body) { mBody = std::move(body); }
    void setSource(std::string source) { mSource = std::move(source); }
    void setPath(std::string path) { mPath = std::move(path); }
    void setMethod(std::string method) { mMethod = std::move(method); }
    void addHeader(std::string name, std::string value) { mHeaders.emplace(std::move(name), std::move(value)); }
    void addParameter(std::string name, std::string value)
    {
        mParameters.emplace(std::move(name), std::move(value));
    }

private:
    std::string mBody;
    std::string mSource;
    std::string mPath = "/";
    std::string mMethod = "GET";
    Multimap mHeaders;
    Multimap mParameters;
};

} // namespace netlib
