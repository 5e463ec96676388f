#pragma once
// A call of ours answered by baresip (baresip-core), with SIPp (sip-tester) carrying our
// offer as the SIP side: both must be installed.
#include "common/util/testing/ChildProcess.hpp"
#include "common/util/testing/FileText.hpp"
#include "common/util/testing/FreePort.hpp"
#include "common/util/testing/WaitFor.hpp"
#include "media/tests/DumpFiles.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Vantrel::test {

using Vantrel::test::readFile;

/// The SIPp UAC carrying our offer to baresip: it writes baresip's whole answer body to
/// answer.txt (renamed into place, so it is never read half written), holds the call for
/// `holdMs`, then hangs up.
inline std::string offerScenario(const std::string& offer, std::uint16_t baresipPort, const std::string& dir,
                                 int holdMs)
{
    const std::string target = "sip:test@127.0.0.1:" + std::to_string(baresipPort);
    const std::string common = "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                               "From: <sip:tester@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]\n"
                               "To: <" + target + ">";
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"offer\">\n"
        << "<send retrans=\"500\"><![CDATA[\nINVITE " << target << " SIP/2.0\n" << common
        << "\nCall-ID: [call_id]\nCSeq: 1 INVITE\nContact: <sip:tester@[local_ip]:[local_port]>\nMax-Forwards: 70\n"
        << "Content-Type: application/sdp\nContent-Length: [len]\n\n" << offer << "]]></send>\n"
        << "<recv response=\"100\" optional=\"true\"/>\n<recv response=\"180\" optional=\"true\"/>\n"
        << "<recv response=\"183\" optional=\"true\"/>\n<recv response=\"200\" rtd=\"true\"><action>\n"
        << "<ereg regexp=\"v=0.*\" search_in=\"body\" check_it=\"true\" assign_to=\"sdp\"/>\n"
        << "<exec command=\"printf '%s' '[$sdp]' > " << dir << "/answer.tmp; mv " << dir << "/answer.tmp " << dir
        << "/answer.txt\"/>\n</action></recv>\n"
        << "<send><![CDATA[\nACK " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 1 ACK\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<pause milliseconds=\"" << holdMs << "\"/>\n"
        << "<send retrans=\"500\"><![CDATA[\nBYE " << target << " SIP/2.0\n" << common
        << "[peer_tag_param]\nCall-ID: [call_id]\nCSeq: 2 BYE\nContact: <sip:tester@[local_ip]:[local_port]>\n"
        << "Max-Forwards: 70\nContent-Length: 0\n\n]]></send>\n"
        << "<recv response=\"200\"/>\n</scenario>\n";
    return xml.str();
}

/// baresip's dump of what it decoded (module sndfile), or empty.
inline std::string findDecodedDump(const std::string& dir)
{
    return media::testing::findDump(dir, "-dec.wav");
}

/// One call to baresip, which sends a 1000 Hz sine; with `dumpDecoded` it also writes what
/// it decoded of ours into its folder.
struct BaresipCall {
    std::unique_ptr<ChildProcess> baresip;
    std::unique_ptr<ChildProcess> sipp;
    std::string folder;
    std::string answer;
    std::string failure;

    /// baresip binds UDP, TCP and TLS ports of its own beside the SIP port: a start that
    /// finds one taken is tried again on other ports, in a folder of its own. False, with
    /// `failure` set, when no attempt got an answer.
    bool start(const std::string& offer, const std::string& dir, const std::string& codecs, bool srtp,
               bool dumpDecoded, int holdMs)
    {
        using namespace std::chrono_literals;
        for (int attempt = 0; attempt < 4; ++attempt) {
            sipp.reset();
            baresip.reset();
            const auto ports = freeUdpPorts(2);
            if (ports.size() != 2u) {
                failure = "no free ports";
                return false;
            }
            folder = dir + "/attempt" + std::to_string(attempt);
            if (::mkdir(folder.c_str(), 0700) != 0) {
                failure = "cannot make " + folder;
                return false;
            }
            // ausine makes 48 kHz stereo only; bound to the loopback address, baresip's
            // answer names 127.0.0.1 rather than its first interface.
            std::ofstream(folder + "/config")
                << "poll_method epoll\nnet_interface 127.0.0.1\nsip_listen 127.0.0.1:" << ports[0] << "\n"
                << "ausrc_srate 48000\nausrc_channels 2\naudio_player aubridge,nowhere\n"
                << "audio_alert aubridge,nowhere\naudio_source ausine,1000\n"
                << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule ausine.so\nmodule aubridge.so\n"
                << "module srtp.so\nmodule_app account.so\nmodule_app menu.so\n"
                << (dumpDecoded ? "module sndfile.so\nsnd_path " + folder + "\n" : std::string());
            std::ofstream(folder + "/accounts") << "<sip:test@127.0.0.1>;regint=0;answermode=auto;audio_codecs="
                                                << codecs << (srtp ? ";mediaenc=srtp" : "") << "\n";
            std::ofstream(folder + "/uac.xml") << offerScenario(offer, ports[0], folder, holdMs);
            baresip = std::make_unique<ChildProcess>(std::vector<std::string>{"baresip", "-f", folder, "-t", "60"},
                                                     folder + "/baresip.log");
            if (!baresip->started()) {
                failure = "baresip (baresip-core) must be installed";
                return false;
            }
            if (!waitFor([&] { return readFile(folder + "/baresip.log").find("baresip is ready") != std::string::npos; },
                         10s)
                || readFile(folder + "/baresip.log").find("in use") != std::string::npos) {
                failure = "baresip did not start:\n" + readFile(folder + "/baresip.log");
                continue;
            }
            sipp = std::make_unique<ChildProcess>(
                std::vector<std::string>{"sipp", "-sf", folder + "/uac.xml", "-i", "127.0.0.1", "-p",
                                         std::to_string(ports[1]), "-m", "1", "-nostdin", "-timeout",
                                         std::to_string(holdMs / 1000 + 20), "127.0.0.1:" + std::to_string(ports[0])},
                folder + "/sipp.log");
            if (!sipp->started()) {
                failure = "sipp (sip-tester) must be installed";
                return false;
            }
            if (waitFor([&] { return !readFile(folder + "/answer.txt").empty(); }, 10s)) {
                answer = readFile(folder + "/answer.txt");
                return true;
            }
            failure = "no answer:\n" + readFile(folder + "/sipp.log") + "\n" + readFile(folder + "/baresip.log");
        }
        return false;
    }
};

}  // namespace Vantrel::test
