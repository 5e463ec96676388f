/*
 * Adds the close-on-exec flag to a descriptor and keeps its other flags.
 */
#include "sip/transport/CloseOnExec.hpp"

#include <fcntl.h>

namespace sip {

bool setCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

}  // namespace sip
