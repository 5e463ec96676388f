#include "pbx/b2bua/ResponsePriority.hpp"

namespace VantPBX {

int mapResponseCode(int status) noexcept
{
    if (status < 400) {
        return 5;
    }
    switch (status) {
    case 412: return 1;
    case 484: return 2;
    case 422:
    case 423: return 3;
    case 401:
    case 407: return 4;
    case 402: return 6;
    case 493: return 10;
    case 420: return 12;
    case 406:
    case 415:
    case 488: return 13;
    case 416:
    case 417: return 20;
    case 405:
    case 501: return 21;
    case 580: return 22;
    case 485: return 23;
    case 428:
    case 429:
    case 494: return 24;
    case 413:
    case 414: return 25;
    case 421: return 26;
    case 486: return 30;
    case 480: return 31;
    case 410: return 32;
    case 436:
    case 437:
    case 513: return 33;
    case 403: return 34;
    case 404: return 35;
    case 487: return 36;
    case 482:
    case 483: return 41;
    case 408: return 49;
    case 503: return 43;
    default: break;
    }
    // 503 is ranked with the 4xx crowd above: a server that says "try later" should not
    // mask a plain server error from another fork.
    return status >= 500 ? 42 : 43;
}

} // namespace VantPBX
