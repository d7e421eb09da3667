#include <Routed.h>
#include <Timer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// What the tasks did, in order, and on which threads.
class Ran
{
public:
    void add(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _names.push_back(name);
        _threads.push_back(std::this_thread::get_id());
        _changed.notify_all();
    }

    bool waitForCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _changed.wait_for(lock, 10s, [&] { return _names.size() >= count; });
    }

    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _names;
    }

    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<std::string> _names;
    std::vector<std::thread::id> _threads;
};

// Holds a task until opened.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

    void pass()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

class TimerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        bounded("the timer's destroy", [this] { timer.destroy(); });
    }

    Ran ran;
    Timer timer;
};

}

TEST_F(TimerTest, RunsTasksByTheirTimeNotTheirOrderOnOneThreadOfItsOwn)
{
    timer.schedule([this] { ran.add("late"); }, 300ms);
    timer.schedule([this] { ran.add("early"); }, 0ms);
    ASSERT_TRUE(ran.waitForCount(2));
    EXPECT_EQ(ran.names(), (std::vector<std::string>{"early", "late"}));
    const std::vector<std::thread::id> threads = ran.threads();
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST_F(TimerTest, ATaskThatThrowsLeavesTheLaterOnesToRun)
{
    timer.schedule([] { throw std::runtime_error("lost"); }, 0ms);
    timer.schedule([] { throw 42; }, 0ms);
    timer.schedule([this] { ran.add("after"); }, 0ms);
    ASSERT_TRUE(ran.waitForCount(1));
    EXPECT_EQ(ran.names(), std::vector<std::string>{"after"});
}

TEST_F(TimerTest, DestroyDropsWhatIsNotDueAndWhatComesAfterIt)
{
    std::atomic<bool> due(false);
    timer.schedule([&due] { due = true; }, 1h);
    bounded("the destroy", [this] { timer.destroy(); });
    timer.schedule([&due] { due = true; }, 0ms);
    // Its thread is gone: nothing can run the task any more.
    EXPECT_FALSE(due);
}

TEST_F(TimerTest, DestroyReturnsOnlyOnceTheRunningTaskHasEnded)
{
    Gate entered;
    Gate leave;
    std::atomic<bool> ended(false);
    timer.schedule(
        [&] {
            entered.open();
            leave.pass();
            ended = true;
        },
        0ms);
    entered.pass();
    // Opened late, so that a destroy that does not wait returns first.
    std::thread opener([&leave] {
        std::this_thread::sleep_for(50ms);
        leave.open();
    });
    bounded("the destroy", [this] { timer.destroy(); });
    EXPECT_TRUE(ended);
    opener.join();
}

TEST_F(TimerTest, DestroyFromOneOfItsTasksReturnsAndRunsNothingLater)
{
    std::atomic<bool> later(false);
    timer.schedule(
        [this] {
            timer.destroy();
            ran.add("destroyed");
        },
        0ms);
    timer.schedule([&later] { later = true; }, 0ms);
    ASSERT_TRUE(ran.waitForCount(1));
    timer.destroy();
    EXPECT_FALSE(later);
}
