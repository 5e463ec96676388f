#include "restgateway/app/ServerMain.hpp"

int main(int argc, char** argv)
{
    return Vantrel::runServiceProgram(argc, argv, Vantrel::gatewayProgramInfo());
}
