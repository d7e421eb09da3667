// Another process of the machine against a client's loopback router (item 1).
// Usage: bench_attacker hold|padding PORT COUNT SECONDS | reset PORT COUNT |
//        padding-churn PORT THREADS SECONDS
// Run as root, or as a copy allowed to change its user, it becomes another user first.

#include <Attack.h>

#include <iostream>
#include <string>

#include <grp.h>
#include <unistd.h>

int
main(int argc, char* argv[])
{
    becomeAnotherUser();
    // A copy the bench allowed to change its user (the client unprivileged)
    // becomes another one too, keeping the client's user as its saved one
    // only so that the bench can still stop it; elsewhere this fails and
    // changes nothing.
    const uid_t client = getuid();
    if(client != 0 && client != 65534 && setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0)
    {
        if(setresuid(65534, 65534, client) != 0)
        {
            std::cerr << "cannot become another user" << std::endl;
            return 1;
        }
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if((mode == "hold" || mode == "padding") && argc == 5)
    {
        holdConnections(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]),
                        mode == "padding" ? paddingAndOversized(100) : std::string());
        return 0;
    }
    if(mode == "padding-churn" && argc == 5)
    {
        // Connections that each send small compressed messages and close at once.
        churnConnections(std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), compressedPadding(28));
        return 0;
    }
    if(mode == "reset" && argc == 4)
    {
        timeToReset(std::stoi(argv[2]), std::stoi(argv[3]));
        return 0;
    }
    std::cerr << "usage: " << argv[0]
              << " hold|padding PORT COUNT SECONDS | reset PORT COUNT | padding-churn PORT THREADS SECONDS" << std::endl;
    return 2;
}
