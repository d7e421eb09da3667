#include <Routed.h>
#include <Worker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// What the calls did, in order: "A+" on entering execute, "A-" on leaving it,
// "A!" when abandoned, "A~" when freed.
class Journal
{
public:
    void write(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _entries.push_back(entry);
        _threads.push_back(currentTid());
        _cond.notify_all();
    }

    bool waitFor(const std::string& entry, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _cond.wait_for(lock, timeout, [&] {
            return std::find(_entries.begin(), _entries.end(), entry) != _entries.end();
        });
    }

    std::vector<std::string> entries()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _entries;
    }

    std::vector<pid_t> threads()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    std::vector<std::string> _entries;
    std::vector<pid_t> _threads;
};

// Holds a call in execute until opened.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _open = true;
        _cond.notify_all();
    }

    void pass()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait(lock, [&] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _cond;
    bool _open = false;
};

class TestCall : public Call
{
public:
    TestCall(Journal& journal, const std::string& name, std::function<void()> body = nullptr) :
        _journal(journal), _name(name), _body(body)
    {
    }

    ~TestCall() override { _journal.write(_name + "~"); }

    void execute() override
    {
        _journal.write(_name + "+");
        if(_body)
        {
            _body();
        }
        _journal.write(_name + "-");
    }

    void abandon() override { _journal.write(_name + "!"); }

private:
    Journal& _journal;
    const std::string _name;
    const std::function<void()> _body;
};

class WorkerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if(!joined)
        {
            stop();
        }
    }

    void stop()
    {
        joined = true;
        queue->destroy();
        bounded("the worker's join", [this] { queue->join(); });
    }

    CallPtr call(const std::string& name, std::function<void()> body = nullptr)
    {
        return std::make_shared<TestCall>(journal, name, body);
    }

    Journal journal;
    WorkerPtr queue = std::make_shared<Worker>();
    bool joined = false;
};

std::vector<std::string>
without(const std::vector<std::string>& entries, char kind)
{
    std::vector<std::string> result;
    for(const std::string& e : entries)
    {
        if(e.back() != kind)
        {
            result.push_back(e);
        }
    }
    return result;
}

}

TEST_F(WorkerTest, RunsCallsInOrderOneAtATimeOnItsOwnThread)
{
    queue->start();
    queue->add(call("A", [] { std::this_thread::sleep_for(20ms); }));
    queue->add(call("B"));
    queue->add(call("C"));
    ASSERT_TRUE(journal.waitFor("C-"));
    stop();

    // Each call is freed by the worker before the next one starts.
    EXPECT_EQ((std::vector<std::string>{"A+", "A-", "A~", "B+", "B-", "B~", "C+", "C-", "C~"}), journal.entries());
    std::vector<pid_t> threads = journal.threads();
    for(pid_t t : threads)
    {
        EXPECT_EQ(threads.front(), t);
    }
    EXPECT_NE(currentTid(), threads.front());
}

TEST_F(WorkerTest, CallAddedBeforeStartRunsOnceStarted)
{
    queue->add(call("A"));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(journal.entries().empty());
    queue->start();
    EXPECT_TRUE(journal.waitFor("A-"));
}

// stop() fails the test if the worker's join does not return.
TEST_F(WorkerTest, DestroyWithNothingQueuedEndsTheWorker)
{
    queue->start();
    stop();
    EXPECT_TRUE(journal.entries().empty());
}

TEST_F(WorkerTest, DestroyLetsTheRunningCallFinishAndAbandonsTheRest)
{
    Gate gate;
    queue->start();
    queue->add(call("A", [&] { gate.pass(); }));
    ASSERT_TRUE(journal.waitFor("A+"));
    queue->add(call("B"));
    queue->add(call("C"));
    queue->destroy();

    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    stop();
    opener.join();

    std::vector<std::string> entries = without(journal.entries(), '~');
    EXPECT_EQ((std::vector<std::string>{"A+", "A-", "B!", "C!"}), entries);

    // Added once the worker is gone: answered before add returns.
    queue->add(call("D"));
    EXPECT_EQ("D!", without(journal.entries(), '~').back());
}

TEST_F(WorkerTest, DestroyBeforeTheWorkerLooksRunsNoneOfTheWaitingCalls)
{
    queue->add(call("A"));
    queue->add(call("B"));
    queue->destroy();
    queue->start();
    stop();
    EXPECT_EQ((std::vector<std::string>{"A!", "B!"}), without(journal.entries(), '~'));
}

TEST_F(WorkerTest, CallThatAddsACallRunsItAfterThoseAlreadyWaiting)
{
    Gate gate;
    queue->start();
    queue->add(call("A", [&] {
        gate.pass();
        queue->add(call("D"));
    }));
    ASSERT_TRUE(journal.waitFor("A+"));
    queue->add(call("B"));
    queue->add(call("C"));
    gate.open();
    ASSERT_TRUE(journal.waitFor("D-"));
    EXPECT_EQ((std::vector<std::string>{"A+", "A-", "B+", "B-", "C+", "C-", "D+", "D-"}),
              without(journal.entries(), '~'));
}

TEST_F(WorkerTest, DrainRunsTheCallsTakenThenStopsAndAbandonsLaterOnes)
{
    queue->add(call("A"));
    queue->add(call("B"));
    queue->start();
    bounded("the drain", [this] { queue->drain(Deadline(-1ms)); });
    queue->add(call("C"));
    stop();
    EXPECT_EQ((std::vector<std::string>{"A+", "A-", "B+", "B-", "C!"}), without(journal.entries(), '~'));
}

TEST_F(WorkerTest, DrainReturnsAtTheDeadlineAndTheRunningCallEndsTheWorker)
{
    Gate gate;
    queue->start();
    queue->add(call("A", [&] { gate.pass(); }));
    ASSERT_TRUE(journal.waitFor("A+"));
    queue->add(call("B"));
    bounded("the drain", [this] { queue->drain(Deadline(50ms)); });
    gate.open();
    stop();
    EXPECT_EQ((std::vector<std::string>{"A+", "A-", "B!"}), without(journal.entries(), '~'));
}
