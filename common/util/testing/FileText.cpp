#include "common/util/testing/FileText.hpp"

#include <fstream>
#include <iterator>

namespace Vantrel::test {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace Vantrel::test
