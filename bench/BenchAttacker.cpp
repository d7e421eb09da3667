// Another process of the machine against a client's loopback router (item 1).
// Usage: bench_attacker hold|padding PORT COUNT SECONDS | reset PORT COUNT |
//        padding-churn PORT THREADS SECONDS
// Run as root, it becomes another user first.

#include <Attack.h>

#include <iostream>
#include <string>

int
main(int argc, char* argv[])
{
    becomeAnotherUser();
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
