#include <Attackers.h>
#include <Options.h>

#include <chrono>
#include <stdexcept>

int
routerPort(const Ice::RouterPrx& router)
{
    return Ice::TCPEndpointInfoPtr::dynamicCast(router->ice_getEndpoints().at(0)->getInfo())->port;
}

std::unique_ptr<Child>
startAttacker(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {options.attacker.empty() ? options.binDir + "/bench_attacker" : options.attacker};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::unique_ptr<Child>(new Child(argv, options.workDir + "/attacker.log"));
}

Attackers::Attackers(int port)
{
    const std::string p = std::to_string(port);
    _holder = startAttacker({"hold", p, "1000", "600"});
    _padder = startAttacker({"padding", p, "50", "600"});
    std::string line;
    // One line of output from each helper shows that it runs; the text is not examined. If this
    // throws, the members already built are destroyed, and both Child objects with them.
    if(!_holder->readLine(line, std::chrono::seconds(30)) || !_padder->readLine(line, std::chrono::seconds(30)))
    {
        throw std::runtime_error("the attackers did not start (see attacker.log)");
    }
}
