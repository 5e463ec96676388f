#include "sip/tools/vt_sip_ua/SipUa.hpp"

#include <boost/program_options.hpp>

#include <csignal>
#include <iostream>

namespace po = boost::program_options;

int main(int argc, char** argv)
{
    sip::SipUaSettings s;
    po::options_description options("vt_sip_ua: registrar and B2BUA (default) or phone (--phone)");
    options.add_options()("help", "this text")(
        "address", po::value(&s.address)->default_value(s.address), "address to bind")(
        "udp-port", po::value(&s.udpPort)->default_value(s.udpPort), "UDP port (-1: none, 0: any)")(
        "udp-receive-buffer", po::value(&s.udpReceiveBuffer)->default_value(s.udpReceiveBuffer),
        "UDP socket receive buffer in bytes (the kernel may cap it; 0: the system's default)")(
        "tcp-port", po::value(&s.tcpPort)->default_value(s.tcpPort), "TCP port (-1: none, 0: any)")(
        "tls-port", po::value(&s.tlsPort)->default_value(s.tlsPort), "TLS port (-1: none, 0: any)")(
        "ws-port", po::value(&s.wsPort)->default_value(s.wsPort), "WebSocket port (-1: none, 0: any)")(
        "wss-port", po::value(&s.wssPort)->default_value(s.wssPort), "secure WebSocket port (-1: none, 0: any)")(
        "certificate", po::value(&s.certificateFile), "TLS/WSS certificate file (PEM)")(
        "key", po::value(&s.privateKeyFile), "TLS/WSS private key file (PEM)")(
        "flow-timer", po::value(&s.flowTimer)->default_value(s.flowTimer), "registrar: Flow-Timer for outbound (s)")(
        "realm", po::value(&s.realm)->default_value(s.realm), "digest realm")(
        "users", po::value(&s.usersFile), "users file: 'user password' per line")(
        "challenge-invites", po::bool_switch(&s.challengeInvites), "407 for INVITE too")(
        "route", po::value(&s.route), "B2BUA: URI called when the AOR has no binding")(
        "min-expires", po::value(&s.minExpires)->default_value(s.minExpires), "registrar minimum expiry")(
        "t1", po::value(&s.t1Ms)->default_value(s.t1Ms), "timer T1 in ms")(
        "100rel", po::value(&s.reliableProvisionals)->default_value(s.reliableProvisionals),
        "reliable provisional answers: never, supported, required")(
        "session-time", po::value(&s.sessionTime)->default_value(s.sessionTime),
        "session timer interval in s (0: none)")(
        "min-se", po::value(&s.minSessionExpires)->default_value(s.minSessionExpires), "smallest session interval taken")(
        "mwi", po::value(&s.mailboxes)->composing(), "message-summary counts: user@host=new/old (repeatable)")(
        "phone", po::bool_switch(&s.phone), "run as a phone")(
        "register", po::value(&s.registerAor), "phone: AOR to register")(
        "user", po::value(&s.user), "phone: digest user")("password", po::value(&s.password), "phone: digest password")(
        "answer", po::bool_switch(&s.answer), "phone: answer calls")("call", po::value(&s.call), "phone: URI to call")(
        "hold-after", po::value(&s.holdAfterMs), "phone: hold this many ms after connecting")(
        "resume-after", po::value(&s.resumeAfterMs), "phone: resume this many ms after holding")(
        "hangup-after", po::value(&s.hangupAfterMs), "phone: hang up this many ms after connecting");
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
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    sip::SipUa ua(s);
    if (const auto result = ua.start(); result != sip::SipUaResult::Ok) {
        std::cerr << "vt_sip_ua: start failed (" << static_cast<int>(result) << ")\n";
        return 1;
    }
    for (const auto& [name, port] : ua.ports())
        std::cout << name << " " << port << "\n";
    std::cout << "ready" << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    ua.stop();
    // The load scripts tell work turned away (503) from work lost by these counts.
    const auto stats = ua.dum().statistics();
    std::cout << "statistics refused " << stats.refused << " outboundDropped " << stats.outboundDropped
              << " inboundDropped " << stats.inboundDropped << std::endl;
    return 0;
}
