#include "callqueue/CallQueueRoom.hpp"

#include <algorithm>

namespace Vantrel::CQConfigure {

void CallQueueRoom::addMember(const std::string& member)
{
    if (member.empty() || std::find(members.begin(), members.end(), member) != members.end()) {
        return;
    }
    members.push_back(member);
}

void CallQueueRoom::setMembers(const std::vector<std::string>& list)
{
    members.clear();
    for (const auto& member : list) {
        if (!member.empty()) {
            members.push_back(member);
        }
    }
}

} // namespace Vantrel::CQConfigure
