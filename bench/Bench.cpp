// Benchmarks of the in-process router against a direct client and against
// glacier2router, and of the window's event loop. Everything runs on
// 127.0.0.1 and is started and stopped here; every loop is bounded in count
// and in time. See docs/benchmarks.md for the options.

#include <CountingServer.h>
#include <HeadOfLineItem.h>
#include <MemoryItem.h>
#include <Options.h>
#include <OrdinaryUser.h>
#include <PeerCheckItem.h>
#include <Process.h>
#include <Results.h>
#include <TeardownItem.h>
#include <TickerItem.h>
#include <TransportItems.h>
#include <WindowClient.h>
#include <WindowItem.h>

#include <Ice/Ice.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void
onSignal(int)
{
    _exit(130); // the children are in our process group and get the signal too
}

// The selected items in order, against one normal server.
void
runItems(std::vector<Row>& rows)
{
    std::cerr << "machine: " << machine() << std::endl;
    int port = 0;
    std::unique_ptr<Child> server = startServer("ok", port);
    if(wanted('1') || wanted('2') || wanted('3'))
    {
        runTransportItems(port, rows);
    }
    if(wanted('1'))
    {
        runPeerCheckItem(port, rows);
    }
    if(wanted('4'))
    {
        runWindowItem(port, rows);
        runTickerItem(port, rows);
    }
    if(wanted('5'))
    {
        runTeardownItem(rows);
    }
    if(wanted('6'))
    {
        runMemoryItem(port, rows);
    }
    if(wanted('7'))
    {
        runHeadOfLineItem(port, rows);
    }
    server->stop();
}

}

// Started as root, the client becomes an ordinary user, and the attackers
// it starts then would be that user too: a copy of bench_attacker allowed to
// change its user becomes another one (nobody) first, as other users'
// processes are. Only root and that user's group may run the copy. Empty
// where that cannot be had (not root, no setcap).
std::string
attackerAsAnotherUser()
{
    const char* const setcap = "/usr/sbin/setcap";
    if(geteuid() != 0 || access(setcap, X_OK) != 0)
    {
        return std::string();
    }
    char dir[] = "/tmp/hello-bench-attacker-XXXXXX";
    if(!mkdtemp(dir) || chmod(dir, 0755) != 0)
    {
        return std::string();
    }
    giveToOrdinaryUser(dir); // so that the client, once that user, removes it; the copy stays root's
    const std::string copy = std::string(dir) + "/bench_attacker";
    std::error_code copied;
    std::filesystem::copy_file(options.binDir + "/bench_attacker", copy, copied);
    const gid_t group = ordinaryUserGroup();
    pid_t child = -1;
    int status = -1;
    const char* const argv[] = {setcap, "cap_setuid,cap_setgid=ep", copy.c_str(), nullptr};
    if(copied || chown(copy.c_str(), 0, group) != 0 || chmod(copy.c_str(), 0750) != 0 ||
       posix_spawn(&child, setcap, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0 ||
       waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        std::cerr << "the attackers run as the client's user: no copy of bench_attacker may change its user"
                  << std::endl;
        return std::string();
    }
    std::atexit([] {
        if(!options.attacker.empty())
        {
            std::error_code ignored; // left in /tmp
            std::filesystem::remove_all(std::filesystem::path(options.attacker).parent_path(), ignored);
        }
    });
    return copy;
}

int
main(int argc, char* argv[])
{
    if(!parseOptions(argc, argv))
    {
        return usage();
    }
    if(options.ordinaryUser)
    {
        options.attacker = attackerAsAnotherUser();
        const std::string refused = runAsOrdinaryUser();
        if(!refused.empty())
        {
            std::cerr << refused << std::endl;
            return 1;
        }
    }
    if(options.memoryChildPort)
    {
        return memoryChild(options.memoryChildPort, options.memoryOneways);
    }
    if(options.tickerChildPort)
    {
        if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        for(int kind = 0; kind < windowKinds; ++kind)
        {
            if(options.tickerClient == windowKindNames[kind])
            {
                return tickerChild(options.tickerChildPort, WindowKind(kind), options.windowSeconds);
            }
        }
        return usage();
    }
    fitRunLength();

    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    char tmpl[] = "/tmp/hello-bench-XXXXXX";
    options.workDir = mkdtemp(tmpl);

    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    QApplication app(qargc, qargv);

    std::vector<Row> rows;
    int status = 0;
    try
    {
        runItems(rows);
    }
    catch(const Ice::Exception& ex)
    {
        std::cerr << "hello_bench: " << ex << std::endl;
        status = 1;
    }
    catch(const std::exception& ex)
    {
        std::cerr << "hello_bench: " << ex.what() << std::endl;
        status = 1;
    }

    printResults(rows);
    if(status == 0)
    {
        std::system(("rm -rf '" + options.workDir + "'").c_str());
    }
    return status;
}
