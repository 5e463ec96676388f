#pragma once

#include "common/redis/Command.hpp"
#include "common/redis/Reply.hpp"
#include "common/redis/TextNumbers.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace Vantrel {

/// Binds the members of one record to the numbered fields ("0", "1", ...) of
/// its Redis hash. The same binding writes a record (HMSET pairs) and reads
/// one back (HMGET names, then element i into the i-th bound member).
/// Members of a const record can only be written.
/// Thread: a local of one cache operation.
class HashFields {
public:
    HashFields() { mFields.reserve(kUsualFields); }

    /// Binds `member` to field `ordinal`; the next call of next() uses ordinal + 1.
    template <class T>
    HashFields& at(unsigned ordinal, T& member)
    {
        Binding binding;
        binding.ordinal = ordinal;
        binding.member = &member;
        binding.put = [](rediscpp::Command& command, const void* bound, int) {
            putValue(command, *static_cast<const T*>(bound));
        };
        if constexpr (!std::is_const_v<T>)
            binding.take = [](const rediscpp::Reply& value, const void* bound) {
                takeValue(value, *const_cast<T*>(static_cast<const T*>(bound)));
            };
        mFields.push_back(binding);
        mNext = ordinal + 1;
        return *this;
    }
    template <class T>
    HashFields& next(T& member)
    {
        return at(mNext, member);
    }
    /// A double written with `digits` digits after the point instead of six.
    template <class T>
    HashFields& fixed(unsigned ordinal, T& member, int digits)
    {
        at(ordinal, member);
        mFields.back().digits = digits;
        mFields.back().put = [](rediscpp::Command& command, const void* bound, int places) {
            command.arg(rediscpp::formatFixed(*static_cast<const T*>(bound), places));
        };
        return *this;
    }
    /// Appends "n" value "n" value ... for HMSET.
    void appendPairs(rediscpp::Command& command) const;
    /// Appends "n" "n" ... for HMGET.
    void appendNames(rediscpp::Command& command) const;
    /// Converts element i of an HMGET reply into the i-th bound member.
    void assign(const rediscpp::Reply& array) const;

    [[nodiscard]] std::size_t size() const { return mFields.size(); }

private:
    // Plain function pointers over the bound member: every record read or written binds
    // each of its fields, and a string name and two std::function objects per field cost
    // more than the Redis command itself.
    struct Binding {
        unsigned ordinal = 0;
        int digits = 0;   // for fixed() only
        const void* member = nullptr;
        void (*put)(rediscpp::Command&, const void*, int) = nullptr;
        void (*take)(const rediscpp::Reply&, const void*) = nullptr;
    };
    static constexpr std::size_t kUsualFields = 32;

    template <class T>
    static void putValue(rediscpp::Command& command, const T& value)
    {
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, double>)
            command.arg(value);
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
            command.arg(static_cast<std::int64_t>(value));
        else if constexpr (std::is_integral_v<T>)
            command.arg(static_cast<std::uint64_t>(value));
        else
            static_assert(sizeof(T) == 0, "no field encoding for this member type");
    }

    template <class T>
    static void takeValue(const rediscpp::Reply& value, T& member)
    {
        if constexpr (std::is_same_v<T, std::string>)
            member.assign(value.view()); // no temporary; the member keeps its room
        else if constexpr (std::is_same_v<T, bool>)
            member = value.asBool();
        else if constexpr (std::is_same_v<T, double>)
            member = value.asDouble();
        else if constexpr (std::is_integral_v<T>)
            member = static_cast<T>(value.asInteger()); // narrowed to the member's width
        else
            static_assert(sizeof(T) == 0, "no field decoding for this member type");
    }

    std::vector<Binding> mFields;
    unsigned mNext = 0;
};

} // namespace Vantrel
