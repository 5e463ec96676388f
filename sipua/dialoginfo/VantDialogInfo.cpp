#include "sipua/dialoginfo/VantDialogInfo.hpp"

namespace Vantrel {

VantDialogInfo::~VantDialogInfo()
{
    dialogs.clear();
    entity.clear();
}

} // namespace Vantrel
