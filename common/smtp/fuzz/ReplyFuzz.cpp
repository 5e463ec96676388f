#include "common/smtp/SmtpText.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Seeds: common/smtp/tests/data/replies/.
// Feeds server bytes to the reply collector in pieces cut at every 0x00 byte, the way
// reads may split them, and checks the keyword search on what was collected.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Vantrel::smtp::ReplyCollector reply;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t cut = input.find('\0', start);
        const std::size_t end = cut == std::string_view::npos ? input.size() : cut;
        if (reply.append(input.substr(start, end - start))) {
            (void)Vantrel::smtp::hasKeyword(reply.text(), "AUTH");
            reply.next();
        }
        start = end + 1;
    }
    (void)Vantrel::smtp::bodyLines(input);
    return 0;
}
