// What the client makes of the descriptors it starts with, in a child
// process of the test, as a launcher would start it.

#include <Descriptors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Runs prepareDescriptors() in a child and returns what the child saw, as
// bits of its exit status: 1 the network socket is still open, 2 the local
// socket is closed, 4 the local socket passes on to programs.
int
afterPreparing(int network, int local)
{
    const pid_t pid = fork();
    if(pid == 0)
    {
        prepareDescriptors();
        const int flags = fcntl(local, F_GETFD);
        _exit((fcntl(network, F_GETFD) >= 0 ? 1 : 0) | (flags < 0 ? 2 : 0) | (flags >= 0 && !(flags & FD_CLOEXEC) ? 4 : 0));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

TEST(Descriptors, InheritedNetworkSocketsAreClosedOthersKeptButNotPassedOn)
{
    const int network = socket(AF_INET, SOCK_STREAM, 0);
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair)); // as a desktop passes a display socket
    ASSERT_LE(0, network);

    const int seen = afterPreparing(network, pair[0]);

    EXPECT_EQ(0, seen & 1) << "the inherited network socket is still open";
    EXPECT_EQ(0, seen & 2) << "the inherited local socket was closed";
    EXPECT_EQ(0, seen & 4) << "the inherited local socket would pass on to programs it starts";
    EXPECT_NE(-1, seen);
    close(network);
    close(pair[0]);
    close(pair[1]);
}
