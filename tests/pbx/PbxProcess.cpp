#include "tests/pbx/PbxProcess.hpp"

namespace Vantrel::e2e {

PbxProcess::PbxProcess(std::filesystem::path folder) : ServiceProgramProcess(std::move(folder), VT_PBX_PROGRAM, "VantPBX") {}

} // namespace Vantrel::e2e
