#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vantrel::media::testing {

/// A bencoded dictionary being built (the ng protocol's message form). Keys come out in
/// the sorted order bencode asks for, whatever order they were set in.
/// Thread: owned by its builder.
class BencodeDict {
public:
    BencodeDict& set(const std::string& key, const std::string& text);
    BencodeDict& set(const std::string& key, const std::vector<std::string>& texts);
    BencodeDict& set(const std::string& key, const BencodeDict& dict);
    [[nodiscard]] std::string encode() const;

private:
    std::map<std::string, std::string> mEncoded;  ///< key -> its value, already encoded
};

[[nodiscard]] std::string bencodeText(std::string_view text);

/// The byte-string members of a bencoded dictionary (lists, numbers and nested
/// dictionaries are stepped over); nothing when the text is not a well-formed dictionary.
[[nodiscard]] std::optional<std::map<std::string, std::string>> bdecodeTexts(std::string_view text);

} // namespace Vantrel::media::testing
