#include <Child.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

Child::Child(const std::vector<std::string>& argv, const std::string& stderrFile,
             const std::map<std::string, std::string>& env, const std::string& cwd, std::vector<int> passedOn) :
    _pid(-1), _out(-1), _exited(false), _status(0)
{
    std::sort(passedOn.begin(), passedOn.end());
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
        if(env.find(s.substr(0, s.find('='))) == env.end())
        {
            envStrings.push_back(s);
        }
    }
    for(const auto& e : env)
    {
        if(!e.second.empty())
        {
            envStrings.push_back(e.first + "=" + e.second);
        }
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
    int log = stderrFile.empty() ? -1 : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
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
        if(!cwd.empty() && chdir(cwd.c_str()) != 0)
        {
            _exit(126);
        }
        // The middleware's sockets are not close-on-exec: a child holding a
        // copy of one would keep the connection open after we close it.
        unsigned int first = 3;
        for(int fd : passedOn)
        {
            if(fd >= static_cast<int>(first))
            {
                close_range(first, fd - 1, 0);
                first = fd + 1;
            }
        }
        close_range(first, ~0U, 0);
        execvpe(args[0], args.data(), envp.data());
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
    close(_out);
}

bool
Child::fill(int timeoutMs)
{
    pollfd p = {_out, POLLIN, 0};
    int n = poll(&p, 1, timeoutMs);
    if(n < 0 && errno == EINTR)
    {
        return true;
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
    _output.append(buf, static_cast<size_t>(r));
    return true;
}

bool
Child::readLine(std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(true)
    {
        std::string::size_type nl = _buffer.find('\n');
        if(nl != std::string::npos)
        {
            line = _buffer.substr(0, nl);
            _buffer.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(!fill(static_cast<int>(std::max<long long>(left.count(), 0))))
        {
            return false;
        }
    }
}

std::optional<std::string>
Child::lineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while(readLine(line, std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())))
    {
        if(line.compare(0, prefix.size(), prefix) == 0)
        {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

const std::string&
Child::output()
{
    while(fill(0))
    {
    }
    return _output;
}

bool
Child::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while(!_exited)
    {
        if(waitpid(_pid, &_status, WNOHANG) == _pid)
        {
            _exited = true;
        }
        else if(std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        else
        {
            // A child that writes more than the pipe holds ends only once it is read.
            while(fill(0))
            {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

void
Child::stop()
{
    if(_pid <= 0 || _exited)
    {
        return;
    }
    ::kill(_pid, SIGTERM);
    if(!wait(std::chrono::seconds(5)))
    {
        kill();
    }
}

void
Child::kill()
{
    if(_pid > 0 && !_exited)
    {
        ::kill(_pid, SIGKILL);
        wait(std::chrono::seconds(60));
    }
}

int
Child::exitCode() const
{
    return WIFEXITED(_status) ? WEXITSTATUS(_status) : 128 + WTERMSIG(_status);
}
