#pragma once

#include <stdexcept>
#include <string>

namespace rediscpp {

/// Root of the client's exceptions. Every concrete class also derives from
/// std::runtime_error, so `catch (const std::exception&)` catches them all.
/// The texts are deliberately empty: nothing from the server or the
/// configuration (a password in particular) can leak through them.
class RedisException {
public:
    virtual ~RedisException() = default;
    [[nodiscard]] virtual const std::runtime_error& asRuntimeError() const = 0;
};

/// A command could not be sent, its reply could not be read (including a
/// reply that did not arrive within the command time limit), or a reply
/// accessor was used on the wrong reply type or index.
class Failure : public RedisException, public std::runtime_error {
public:
    Failure() : std::runtime_error("") {}
    [[nodiscard]] const std::runtime_error& asRuntimeError() const override { return *this; }
};

/// A connection could not be made, or the server refused its AUTH or SELECT.
class BrokenConnection : public Failure {
public:
    BrokenConnection() = default;
};

/// Carries a server error text; no operation of the client raises it.
class QueryError : public Failure {
public:
    explicit QueryError(std::string text) : mText(std::move(text)) {}
    [[nodiscard]] virtual const std::string& text() const { return mText; }

private:
    std::string mText;
};

} // namespace rediscpp
