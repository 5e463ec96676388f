#include "common/util/testing/DynamicSymbols.hpp"

#include <cstdio>
#include <memory>
#include <sstream>

namespace Vantrel::test {

DynamicSymbols dynamicSymbols(const std::string& libraryPath)
{
    DynamicSymbols symbols;
    const std::string command = "nm -D --defined-only " + libraryPath;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (pipe == nullptr) {
        return symbols;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        symbols.names.insert(name);
    }
    symbols.ok = ::pclose(pipe.release()) == 0;
    if (!symbols.ok) {
        symbols.names.clear();
    }
    return symbols;
}

} // namespace Vantrel::test
