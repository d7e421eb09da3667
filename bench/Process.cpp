#include <Process.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

long long
nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
}

Child::Child(const std::vector<std::string>& argv, const std::string& logFile,
             const std::map<std::string, std::string>& env) :
    _pid(-1), _out(-1), _exited(false), _status(0)
{
    // Everything the child needs is built before fork: only exec-safe calls after it.
    std::vector<char*> args;
    for(const std::string& a : argv)
    {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for(char** e = environ; *e; ++e)
    {
        std::string s(*e);
        std::string key = s.substr(0, s.find('='));
        if(env.find(key) == env.end())
        {
            envStrings.push_back(s);
        }
    }
    for(const auto& e : env)
    {
        envStrings.push_back(e.first + "=" + e.second);
    }
    std::vector<char*> envp;
    for(const std::string& e : envStrings)
    {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    int fds[2];
    if(pipe2(fds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe failed");
    }
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    _pid = fork();
    if(_pid < 0)
    {
        throw std::runtime_error("fork failed");
    }
    if(_pid == 0)
    {
        dup2(fds[1], 1);
        if(log >= 0)
        {
            dup2(log, 2);
        }
        execve(args[0], args.data(), envp.data());
        static const char msg[] = "exec failed\n";
        ssize_t ignored = write(2, msg, sizeof(msg) - 1);
        (void)ignored;
        _exit(127);
    }
    close(fds[1]);
    if(log >= 0)
    {
        close(log);
    }
    _out = fds[0];
}

Child::~Child()
{
    stop();
    if(_out >= 0)
    {
        close(_out);
    }
}

bool
Child::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    const long long deadline = nowNs() + timeout.count() * 1000000LL;
    while(true)
    {
        std::string::size_type nl = _buffer.find('\n');
        if(nl != std::string::npos)
        {
            line = _buffer.substr(0, nl);
            _buffer.erase(0, nl + 1);
            return true;
        }
        long long left = (deadline - nowNs()) / 1000000LL;
        if(left <= 0)
        {
            return false;
        }
        pollfd p = {_out, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if(n < 0 && errno == EINTR)
        {
            continue;
        }
        if(n <= 0)
        {
            return false;
        }
        char buf[4096];
        ssize_t r = read(_out, buf, sizeof(buf));
        if(r <= 0)
        {
            return false;
        }
        _buffer.append(buf, static_cast<size_t>(r));
    }
}

bool
Child::wait(std::chrono::milliseconds timeout)
{
    if(_exited)
    {
        return true;
    }
    const long long deadline = nowNs() + timeout.count() * 1000000LL;
    while(true)
    {
        pid_t r = waitpid(_pid, &_status, WNOHANG);
        if(r == _pid)
        {
            _exited = true;
            return true;
        }
        if(nowNs() >= deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void
Child::stop()
{
    if(_pid <= 0 || _exited)
    {
        return;
    }
    kill(_pid, SIGTERM);
    if(!wait(std::chrono::seconds(5)))
    {
        kill(_pid, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

int
waitReady(Child& child, std::chrono::milliseconds timeout)
{
    std::string line;
    while(child.readLine(line, timeout))
    {
        if(line.compare(0, 7, "ready: ") == 0)
        {
            return std::stoi(line.substr(7));
        }
    }
    throw std::runtime_error("a child process did not get ready");
}

bool
waitListening(int port, std::chrono::milliseconds timeout)
{
    const long long deadline = nowNs() + timeout.count() * 1000000LL;
    while(nowNs() < deadline)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopbackAddress(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(fd);
        if(ok)
        {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

long
rssKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while(in >> key)
    {
        if(key == "VmRSS:")
        {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return -1;
}
