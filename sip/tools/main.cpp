#include "sip/tools/SipPeer.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <fstream>
#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    sip::SipPeerSettings settings;
    std::string portFile;
    bool quiet = false;
    po::options_description options("vt_sip_peer: a small SIP user agent server for tests");
    options.add_options()("help", "this text")
        ("address", po::value(&settings.address)->default_value("127.0.0.1"), "listen address")
        ("udp", po::value(&settings.udpPort)->default_value(-1), "UDP port (0: any)")
        ("tcp", po::value(&settings.tcpPort)->default_value(-1), "TCP port (0: any)")
        ("tls", po::value(&settings.tlsPort)->default_value(-1), "TLS port (0: any)")
        ("ws", po::value(&settings.wsPort)->default_value(-1), "WebSocket port (0: any)")
        ("wss", po::value(&settings.wssPort)->default_value(-1), "secure WebSocket port (0: any)")
        ("cert", po::value(&settings.certificateFile), "TLS certificate chain (PEM)")
        ("key", po::value(&settings.privateKeyFile), "TLS private key (PEM)")
        ("options-code", po::value(&settings.optionsCode)->default_value(200), "answer to OPTIONS")
        ("register-code", po::value(&settings.registerCode)->default_value(200), "answer to REGISTER")
        ("invite-code", po::value(&settings.inviteCode)->default_value(200), "answer to INVITE")
        ("bye-code", po::value(&settings.byeCode)->default_value(200), "answer to BYE")
        ("ring", po::bool_switch(&settings.ring), "send 180 Ringing first")
        ("port-file", po::value(&portFile), "write the bound ports here (\"UDP 5060\" lines)")
        ("quiet", po::bool_switch(&quiet), "print nothing per message");
    po::variables_map vm;
    try {
        po::store(po::parse_command_line(argc, argv, options), vm);
        po::notify(vm);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n" << options;
        return 2;
    }
    if (vm.count("help")) {
        std::cout << options;
        return 0;
    }
    if (!quiet)
        settings.print = [](const std::string& line) { std::cout << line << std::endl; };

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);   // the stack thread inherits the mask

    sip::SipPeer peer(settings);
    if (!peer.start()) {
        std::cerr << "could not open the transports\n";
        return 1;
    }
    std::ofstream ports(portFile.empty() ? "/dev/null" : portFile);
    for (const auto& [name, port] : peer.ports()) {
        ports << name << " " << port << "\n";
        std::cout << "listening on " << name << " " << settings.address << ":" << port << std::endl;
    }
    ports.close();
    int received = 0;
    sigwait(&signals, &received);
    peer.stop();
    return 0;
}
