#pragma once

#include "dataaccess/dao/DAO.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Vantrel::test {

/// Imports one extension (password "Pw-" + number, first name "F" + number) through the
/// CSV import, as the gateway's import hands it over; the import's result.
inline int importExtensionCsv(DAO& dao, const std::string& tenant, const std::string& number)
{
    const char* root = std::getenv("VT_TEST_ROOT");
    std::string name = tenant + "-extensions.csv";
    std::replace(name.begin(), name.end(), '/', '-');
    const auto path = std::filesystem::path(root != nullptr ? root : ::testing::TempDir()) / name;
    std::string header = "ext_id,password,access_password";
    for (int i = 0; i < 38; ++i)
        header += ",c";
    std::ofstream(path) << header << "\r\n"
                        << number << ",Pw-" << number << ",Web-" << number << ",F" << number
                        << ",L,,x@bench.test,,,,,,,,desk,0,t,f,20,,1,,,,,,,,,,,,,,,f,,f,,t,1\r\n";
    const CsvTransfer t{0, path.string(), R"({"tenant_id":")" + tenant + R"("})"};
    const int result = dao.importCsv(t);
    std::filesystem::remove(path);
    return result;
}

} // namespace Vantrel::test
