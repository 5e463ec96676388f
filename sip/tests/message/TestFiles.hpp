#pragma once
#include <fstream>
#include "VtTestPaths.hpp"
#include <sstream>
#include <string>

namespace sip::test {

inline std::string readDataFile(const std::string& relative)
{
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/sip/tests/data/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

} // namespace sip::test
