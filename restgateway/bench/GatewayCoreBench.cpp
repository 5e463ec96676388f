#include "restgateway/AccessToken.hpp"
#include "restgateway/RestServer.hpp"
#include "restgateway/TimingWheel.hpp"
#include "restgateway/netlib/RateLimiter.hpp"
#include "restgateway/netlib/Session.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void timingWheelAddTouch(benchmark::State& state)
{
    Vantrel::TimingWheel<std::string> wheel;
    std::vector<std::shared_ptr<std::string>> objects;
    for (int i = 0; i < 1000; ++i)
        objects.push_back(std::make_shared<std::string>(std::to_string(i)));
    std::vector<std::weak_ptr<Vantrel::WheelEntry<std::string>>> entries;
    for (auto& object : objects)
        entries.push_back(wheel.add(object, [](const std::shared_ptr<std::string>&) {}));
    std::size_t i = 0;
    for (auto _ : state) {
        wheel.touch(entries[i++ % entries.size()]);
        if (i % 1000 == 0)
            wheel.tick();
    }
}
BENCHMARK(timingWheelAddTouch);

void rateLimiterAdmit(benchmark::State& state)
{
    netlib::detail::RateLimiter limiter(1u << 30, std::chrono::seconds(60), {});
    std::vector<std::string> addresses;
    for (int i = 0; i < state.range(0); ++i)
        addresses.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(limiter.admit(addresses[i++ % addresses.size()]));
}
BENCHMARK(rateLimiterAdmit)->Arg(1)->Arg(1000)->Arg(50000);

void tokenVerify(benchmark::State& state)
{
    Vantrel::AccessToken store{Vantrel::AccessToken::ManualClock{}};
    std::vector<std::string> tokens;
    for (int i = 0; i < state.range(0); ++i)
        tokens.push_back(store.issueToken("tenant" + std::to_string(i)));
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.verifyToken(tokens[i++ % tokens.size()]));
}
BENCHMARK(tokenVerify)->Arg(10)->Arg(10000);

/// One request per connection, as every reply closes, over loopback.
void httpRoundTrip(benchmark::State& state)
{
    Vantrel::RestServer server;
    server.addRoute("/api/ping", "GET", [](std::shared_ptr<netlib::Session> s) { s->close(200, "pong"); });
    auto settings = std::make_shared<netlib::Settings>();
    settings->setPort(0);
    settings->setBindAddress("127.0.0.1");
    settings->setWorkerLimit(5);
    if (server.start(settings) != netlib::ServerResult::Ok) {
        state.SkipWithError("server did not start");
        return;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(server.server().httpPort());
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    const std::string request = "GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n";
    char buffer[1024];
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            state.SkipWithError("connect failed");
            break;
        }
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(httpRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
