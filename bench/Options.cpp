#include <Options.h>

#include <cstdlib>
#include <iostream>

#include <unistd.h>

Options options;

bool
parseOptions(int argc, char* argv[])
{
    std::string self = argv[0];
    options.binDir = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    if(options.binDir.empty())
    {
        options.binDir = ".";
    }
    // Children start in other directories.
    if(char* abs = realpath(options.binDir.c_str(), nullptr))
    {
        options.binDir = abs;
        free(abs);
    }
    options.program = options.binDir + "/hello_bench"; // before --bindir: this program is here
    for(int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if(a == "--quick")
        {
            options.quick = true;
        }
        else if(a == "--smoke")
        {
            options.smoke = true;
        }
        else if(a == "--ordinary-user")
        {
            options.ordinaryUser = true;
        }
        else if(a == "--no-glacier2")
        {
            options.glacier2 = false;
        }
        else if(a.compare(0, 9, "--config=") == 0)
        {
            options.config = a.substr(9);
        }
        else if(a.compare(0, 9, "--bindir=") == 0)
        {
            options.binDir = a.substr(9);
        }
        else if(a.compare(0, 8, "--kinds=") == 0)
        {
            options.kinds = a.substr(8);
        }
        else if(a.compare(0, 7, "--plot=") == 0)
        {
            options.plot = a.substr(7);
        }
        else if(a.compare(0, 7, "--only=") == 0)
        {
            options.only = a.substr(7);
        }
        else if(a.compare(0, 15, "--memory-child=") == 0)
        {
            options.memoryChildPort = std::stoi(a.substr(15));
        }
        else if(a.compare(0, 15, "--ticker-child=") == 0)
        {
            options.tickerChildPort = std::stoi(a.substr(15));
        }
        else if(a.compare(0, 16, "--ticker-client=") == 0)
        {
            options.tickerClient = a.substr(16);
        }
        else if(a.compare(0, 10, "--seconds=") == 0)
        {
            options.windowSeconds = std::stod(a.substr(10));
        }
        else if(a.compare(0, 10, "--oneways=") == 0)
        {
            options.memoryOneways = std::stoi(a.substr(10));
        }
        else
        {
            return false;
        }
    }
    return !options.config.empty();
}

void
fitRunLength()
{
    if(options.quick)
    {
        options.reps = 1;
        options.throughputSeconds = 0.5;
        options.windowSeconds = 3;
        options.windowClicks = 300;
        options.memoryOneways = 50000;
    }
    // Comes after --quick and sets everything that one sets, so with both flags the smoke values
    // win.
    if(options.smoke)
    {
        options.reps = 1;
        // Also skips the look for the router program below.
        options.glacier2 = false;
        options.latencyCalls = 200;
        options.warmup = 20;
        options.throughputSeconds = 0.1;
        options.windowSeconds = 0.3;
        options.windowClicks = 10;
        options.teardownCalls = 5;
        options.memoryOneways = 2000;
    }
    if(options.glacier2 && access("/usr/bin/glacier2router", X_OK) != 0)
    {
        std::cerr << "glacier2router not found (Debian package zeroc-glacier2): leaving Glacier2 out" << std::endl;
        options.glacier2 = false;
    }
}

int
usage()
{
    std::cerr << "usage: hello_bench [--quick|--smoke] [--ordinary-user] [--only=1234567] [--kinds=drbu] [--no-glacier2] [--plot=SVG] --config=FILE [--bindir=DIR]"
              << std::endl;
    return 2;
}

bool
wanted(char item)
{
    // Each character names one item: "13" selects '1' and '3' but not '2'.
    return options.only.empty() || options.only.find(item) != std::string::npos;
}
