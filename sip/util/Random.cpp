#include "sip/util/Random.hpp"

namespace sip {

std::string Random::hex(std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        std::uint64_t value = next();
        for (int i = 0; i < 16 && out.size() < length; ++i, value >>= 4)
            out += kDigits[value & 0x0f];
    }
    return out;
}

DefaultRandom::DefaultRandom()
{
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    mEngine.seed(seed);
}

std::uint64_t DefaultRandom::next()
{
    std::lock_guard lock(mMutex);
    return mEngine();
}

DefaultRandom& DefaultRandom::instance()
{
    static DefaultRandom random;
    return random;
}

std::uint64_t SequenceRandom::next()
{
    std::lock_guard lock(mMutex);
    return mNext++;
}

} // namespace sip
