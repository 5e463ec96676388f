#pragma once

#include <boost/program_options.hpp>

namespace Vantrel {

/// Adds the options every service program's list starts with, in their help order: help,
/// service, console and the three accepted for compatibility that change nothing
/// (logic_port, rpc_hostname, rpc_port with the program's own default). The program adds
/// its own after them. Header-only: the programs link boost program_options themselves.
inline void addServiceOptions(boost::program_options::options_description& options, int rpcPortDefault)
{
    namespace po = boost::program_options;
    options.add_options()("help", "This is the help message.")("service", "Run as window service.")(
        "console", "Run as console.")("logic_port", po::value<int>()->default_value(1000), "Set the logic port.")(
        "rpc_hostname", po::value<int>()->default_value(1000), "Set the rpc hostname.")(
        "rpc_port", po::value<int>()->default_value(rpcPortDefault), "Set the rpc port.");
}

} // namespace Vantrel
