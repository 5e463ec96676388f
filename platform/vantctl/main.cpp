#include "platform/ServiceControl.hpp"

int main(int argc, char** argv)
{
    return Vantrel::platform::vantctlMain(argc, argv);
}
