/*
 * Turns command-line options into settings, runs one or more SIP peers with them and waits for
 * SIGINT or SIGTERM. The first peer settles which ports are in use; further ones are UDP-only
 * copies that share its port, each with its own stack thread. Bound ports are published only after
 * every peer has started. The exit code is 2 for bad options, 1 when a transport fails and 0 after
 * a signal.
 */
#include "sip/tools/SipPeer.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    sip::SipPeerSettings settings;
    std::string portFile;
    bool quiet = false;
    int threads = 1;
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
        ("quiet", po::bool_switch(&quiet), "print nothing per message")
        ("threads", po::value(&threads)->default_value(1),
         "UDP only: this many stacks, each on its own thread, share the UDP port (SO_REUSEPORT)");
    po::variables_map vm;
    try {
        po::store(po::parse_command_line(argc, argv, options), vm);
        // Only here do the parsed values reach settings, portFile and threads; store() merely
        // fills vm.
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

    // Must precede the first start(): a thread created with these signals unblocked could take one
    // and end the process by default action, bypassing sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);   // the stack thread inherits the mask

    // A port of 0 still counts as in use, since only negative values mean none: --threads 2 --tcp
    // 0 is refused.
    if (threads < 1 || threads > 64 || (threads > 1 && (settings.tcpPort >= 0 || settings.tlsPort >= 0 ||
                                                        settings.wsPort >= 0 || settings.wssPort >= 0))) {
        std::cerr << "--threads takes 1 to 64, and more than 1 only with UDP alone\n";
        return 2;
    }
    // Set before the first peer is built, because the socket that binds first needs the option too
    // for others to join it.
    settings.udpReusePort = threads > 1;
    std::vector<std::unique_ptr<sip::SipPeer>> peers;
    peers.push_back(std::make_unique<sip::SipPeer>(settings));
    if (!peers.front()->start()) {
        std::cerr << "could not open the transports\n";
        return 1;
    }
    // The others join the port the first one bound.
    if (threads > 1)
        settings.udpPort = peers.front()->ports().at("UDP");
    // Starts at 1 as the first peer already runs: --threads 4 adds three.
    for (int i = 1; i < threads; ++i) {
        peers.push_back(std::make_unique<sip::SipPeer>(settings));
        if (!peers.back()->start()) {
            std::cerr << "could not open the transports\n";
            return 1;
        }
    }
    std::ofstream ports(portFile.empty() ? "/dev/null" : portFile);
    // The first peer's ports stand for all, the rest being on the same UDP port.
    for (const auto& [name, port] : peers.front()->ports()) {
        ports << name << " " << port << "\n";
        std::cout << "listening on " << name << " " << settings.address << ":" << port << std::endl;
    }
    // Flushes the lines now; otherwise they could sit in the buffer while sigwait blocks, and a
    // reader would find the file empty.
    ports.close();
    int received = 0;
    sigwait(&signals, &received);
    for (auto& peer : peers)
        peer->stop();
    return 0;
}
