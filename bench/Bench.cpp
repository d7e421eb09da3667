// Benchmarks of the in-process router against a direct client and against
// glacier2router, and of the window's event loop. Everything runs on
// 127.0.0.1 and is started and stopped here; every loop is bounded in count
// and in time. See README.md ("Benchmarks") for the options.

#include <HelloDlg.h>
#include <Process.h>
#include <RouterI.h>

#include <Glacier2/Router.h>
#include <Hello.h>
#include <Ice/Ice.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace
{

using std::chrono::milliseconds;

struct Options
{
    bool quick = false;
    bool smoke = false;
    bool glacier2 = true;
    std::string config;   // the shipped client config
    std::string binDir;   // where bench_server and bench_client are
    std::string workDir;  // scratch: configs and child logs
    int reps = 3;
    int latencyCalls = 20000;
    int warmup = 2000;
    double throughputSeconds = 2.0;
    double windowSeconds = 10.0;
    int windowClicks = 1000;
    int teardownCalls = 100;
    int memoryOneways = 200000;
    std::string only;           // items to run, e.g. "123"; empty: all
    std::string kinds = "drbu"; // items 1-3: direct, router, glacier2 buffered, unbuffered
};

Options opt;

bool
wanted(char item)
{
    return opt.only.empty() || opt.only.find(item) != std::string::npos;
}

double
seconds(long long ns)
{
    return static_cast<double>(ns) / 1e9;
}

std::string
fmt(double v, int prec = 1)
{
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.*f", prec, v);
    return buf;
}

double
median(std::vector<double> v)
{
    if(v.empty())
    {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Properties as the client has them: the shipped config, then the proxy.
Ice::PropertiesPtr
clientProperties(int port)
{
    Ice::PropertiesPtr props = Ice::createProperties();
    props->load(opt.config);
    props->setProperty("Hello.Proxy", "hello:tcp -h 127.0.0.1 -p " + std::to_string(port));
    props->setProperty("Ice.Warn.Connections", "0");
    props->setProperty("Ice.Warn.Dispatch", "0"); // failures are expected in the fault scenarios
    return props;
}

std::string
readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The shipped config with Hello.Proxy pointing at the port.
std::string
configFor(int port)
{
    std::istringstream in(readFile(opt.config));
    std::string out, line;
    while(std::getline(in, line))
    {
        if(line.compare(0, 12, "Hello.Proxy=") == 0)
        {
            line = "Hello.Proxy=hello:tcp -h 127.0.0.1 -p " + std::to_string(port);
        }
        out += line + "\n";
    }
    return out;
}

std::unique_ptr<Child>
startServer(const std::string& reply, int& port)
{
    std::unique_ptr<Child> c(new Child({opt.binDir + "/bench_server", "--reply=" + reply},
                                       opt.workDir + "/server.log"));
    port = waitReady(*c);
    return c;
}

// Counts at the server, read and reset over a connection of our own.
class Counter
{
public:
    explicit Counter(int port)
    {
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        _communicator = Ice::initialize(init);
        _proxy = _communicator->stringToProxy("count:tcp -h 127.0.0.1 -p " + std::to_string(port));
    }
    ~Counter() { _communicator->destroy(); }

    struct Value
    {
        long long count, first, last;
    };

    Value get(const char* op = "get")
    {
        Ice::OutputStream out(_communicator);
        out.startEncapsulation();
        out.endEncapsulation();
        std::vector<Ice::Byte> in, result;
        out.finished(in);
        _proxy->ice_invoke(op, Ice::Normal, in, result);
        Ice::InputStream is(_communicator, result);
        Value v;
        is.startEncapsulation();
        Ice::Long c, f, l;
        is.read(c);
        is.read(f);
        is.read(l);
        is.endEncapsulation();
        v.count = c;
        v.first = f;
        v.last = l;
        return v;
    }
    void reset() { get("reset"); }

    // Waits until the count stops growing (or reaches n); bounded.
    Value settle(long long n, milliseconds timeout)
    {
        const long long deadline = nowNs() + timeout.count() * 1000000LL;
        Value v = get();
        int still = 0;
        while(v.count < n && nowNs() < deadline && still < 20)
        {
            std::this_thread::sleep_for(milliseconds(5));
            Value w = get();
            still = w.count == v.count ? still + 1 : 0;
            v = w;
        }
        return v;
    }

private:
    Ice::CommunicatorPtr _communicator;
    Ice::ObjectPrx _proxy;
};

// One client of the three kinds, on its own communicator.
enum Kind
{
    Direct,
    Router,
    Glacier2Buffered,
    Glacier2Unbuffered
};
const char* kindNames[] = {"direct", "router", "glacier2 buffered", "glacier2 unbuffered"};

class Client
{
public:
    Client(Kind kind, int serverPort, int glacierPort) : _kind(kind)
    {
        Ice::InitializationData init;
        init.properties = clientProperties(serverPort);
        if(kind == Glacier2Buffered || kind == Glacier2Unbuffered)
        {
            init.properties->setProperty("Ice.Default.Router",
                                         "Glacier2/router:tcp -h 127.0.0.1 -p " + std::to_string(glacierPort));
        }
        _communicator = Ice::initialize(init);
        if(kind == Router)
        {
            _router = new RouterI(_communicator);
        }
        else if(kind != Direct)
        {
            _glacier = Glacier2::RouterPrx::checkedCast(_communicator->getDefaultRouter());
            _glacier->createSession("bench", "bench");
        }
        twoway = Demo::HelloPrx::uncheckedCast(
            _communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
        if(kind == Router)
        {
            Ice::Context ctx;
            ctx["_fwd"] = "o";
            oneway = Demo::HelloPrx::uncheckedCast(twoway->ice_oneway()->ice_context(ctx));
        }
        else
        {
            oneway = Demo::HelloPrx::uncheckedCast(twoway->ice_oneway());
        }
    }

    ~Client()
    {
        try
        {
            if(_glacier)
            {
                _glacier->destroySession();
            }
        }
        catch(const Ice::Exception&)
        {
        }
        if(_router)
        {
            _router->destroy();
        }
        _communicator->destroy();
    }

    Demo::HelloPrx twoway;
    Demo::HelloPrx oneway;

private:
    Kind _kind;
    Ice::CommunicatorPtr _communicator;
    RouterIPtr _router;
    Glacier2::RouterPrx _glacier;
};

// Item 1: synchronous twoways, one at a time.
void
latency(const Demo::HelloPrx& hello, double& med, double& p99)
{
    const long long limit = nowNs() + 60LL * 1000000000LL;
    for(int i = 0; i < opt.warmup && nowNs() < limit; ++i)
    {
        hello->sayHello(0);
    }
    std::vector<double> us;
    us.reserve(opt.latencyCalls);
    for(int i = 0; i < opt.latencyCalls && nowNs() < limit; ++i)
    {
        long long t0 = nowNs();
        hello->sayHello(0);
        us.push_back(static_cast<double>(nowNs() - t0) / 1000.0);
    }
    std::sort(us.begin(), us.end());
    med = us[us.size() / 2];
    p99 = us[us.size() * 99 / 100];
}

// Item 2: oneways as fast as one thread sends them, counted at the server.
double
onewayRate(const Demo::HelloPrx& oneway, Counter& counter, long long& sent, long long& arrived)
{
    counter.reset();
    const long long end = nowNs() + static_cast<long long>(opt.throughputSeconds * 1e9);
    const long long maxCount = static_cast<long long>(opt.throughputSeconds * 500000);
    sent = 0;
    while(sent < maxCount && nowNs() < end)
    {
        for(int i = 0; i < 100; ++i)
        {
            oneway->sayHello(0);
        }
        sent += 100;
    }
    Counter::Value v = counter.settle(sent, milliseconds(20000));
    arrived = v.count;
    return v.count > 1 ? static_cast<double>(v.count - 1) / seconds(v.last - v.first) : 0;
}

// Item 3: keeps 64 asynchronous twoways outstanding.
class Pump : public IceUtil::Shared
{
public:
    Pump(const Demo::HelloPrx& hello, long long deadline, long long maxCalls) :
        _hello(hello), _deadline(deadline), _maxCalls(maxCalls)
    {
    }

    void start()
    {
        while(true)
        {
            long long n = _started.load();
            if(n >= _maxCalls || nowNs() >= _deadline)
            {
                return;
            }
            if(_started.compare_exchange_weak(n, n + 1))
            {
                break;
            }
        }
        try
        {
            _hello->begin_sayHello(0, Demo::newCallback_Hello_sayHello(IceUtil::Handle<Pump>(this), &Pump::response,
                                                                        &Pump::exception));
        }
        catch(const Ice::Exception&)
        {
            done(true);
        }
    }

    void response() { done(false); }
    void exception(const Ice::Exception&) { done(true); }

    // Waits until nothing is outstanding; bounded.
    void join(milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _cond.wait_for(lock, timeout, [this] { return _finished.load() == _started.load(); });
    }

    long long finished() const { return _finished.load() - _errors.load(); }
    long long errors() const { return _errors.load(); }
    long long lastNs() const { return _last.load(); }

private:
    void done(bool error)
    {
        if(error)
        {
            ++_errors;
        }
        _last = nowNs();
        ++_finished;
        start();
        if(_finished.load() == _started.load())
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _cond.notify_all();
        }
    }

    Demo::HelloPrx _hello;
    const long long _deadline;
    const long long _maxCalls;
    std::atomic<long long> _started{0}, _finished{0}, _errors{0}, _last{0};
    std::mutex _mutex;
    std::condition_variable _cond;
};

double
outstanding64(const Demo::HelloPrx& hello, long long& errors)
{
    const long long t0 = nowNs();
    IceUtil::Handle<Pump> pump =
        new Pump(hello, t0 + static_cast<long long>(opt.throughputSeconds * 1e9),
                 static_cast<long long>(opt.throughputSeconds * 200000));
    for(int i = 0; i < 64; ++i)
    {
        pump->start();
    }
    pump->join(milliseconds(static_cast<long long>(opt.throughputSeconds * 1000) + 20000));
    errors = pump->errors();
    return static_cast<double>(pump->finished()) / seconds(pump->lastNs() - t0);
}

struct Transport
{
    double latMed = 0, latP99 = 0, oneway = 0, out64 = 0;
    bool ran = false;
};

// Items 1-3 for every kind, repeated; each figure is the median of the runs.
void
runTransports(Transport (&result)[4], int serverPort)
{
    std::unique_ptr<Child> glacier[2];
    int glacierPort[2] = {0, 0};
    if(opt.glacier2)
    {
        for(int b = 0; b < 2; ++b)
        {
            glacierPort[b] = freePort();
            glacier[b].reset(new Child(
                {"/usr/bin/glacier2router",
                 "--Glacier2.Client.Endpoints=tcp -h 127.0.0.1 -p " + std::to_string(glacierPort[b]),
                 "--Glacier2.PermissionsVerifier=Glacier2/NullPermissionsVerifier",
                 "--Glacier2.InstanceName=Glacier2", std::string("--Glacier2.Client.Buffered=") + (b ? "0" : "1"),
                 "--Ice.Warn.Connections=0"},
                opt.workDir + "/glacier2router.log"));
            if(!waitListening(glacierPort[b], milliseconds(10000)))
            {
                throw std::runtime_error("glacier2router did not start (see " + opt.workDir + "/glacier2router.log)");
            }
        }
    }

    Counter counter(serverPort);
    std::vector<double> lm[4], lp[4], ow[4], o64[4];
    const int kinds = opt.glacier2 ? 4 : 2;
    for(int rep = 0; rep < opt.reps; ++rep)
    {
        for(int k = 0; k < kinds; ++k)
        {
            if(opt.kinds.find("drbu"[k]) == std::string::npos)
            {
                continue;
            }
            Kind kind = static_cast<Kind>(k);
            int gp = kind == Glacier2Buffered ? glacierPort[0] : glacierPort[1];
            Client client(kind, serverPort, gp);
            double med = 0, p99 = 0;
            if(wanted('1'))
            {
                latency(client.twoway, med, p99);
                lm[k].push_back(med);
                lp[k].push_back(p99);
            }
            else
            {
                client.twoway->sayHello(0);
            }
            if(wanted('2'))
            {
                long long sent = 0, arrived = 0;
                ow[k].push_back(onewayRate(client.oneway, counter, sent, arrived));
                if(arrived < sent)
                {
                    std::cerr << kindNames[k] << ": " << sent - arrived << " of " << sent
                              << " oneways did not reach the server" << std::endl;
                }
            }
            if(wanted('3'))
            {
                long long errors = 0;
                o64[k].push_back(outstanding64(client.twoway, errors));
                if(errors)
                {
                    std::cerr << kindNames[k] << ": " << errors << " failed twoways" << std::endl;
                }
            }
            std::cerr << "  run " << rep + 1 << " " << kindNames[k] << ": latency " << fmt(med) << "/" << fmt(p99)
                      << " us, oneway " << fmt(ow[k].empty() ? 0 : ow[k].back() / 1000) << "k/s, 64 outstanding "
                      << fmt(o64[k].empty() ? 0 : o64[k].back() / 1000) << "k/s" << std::endl;
        }
    }
    for(int k = 0; k < kinds; ++k)
    {
        result[k].ran = true;
        result[k].latMed = median(lm[k]);
        result[k].latP99 = median(lp[k]);
        result[k].oneway = median(ow[k]);
        result[k].out64 = median(o64[k]);
    }
}

// Item 4: the real dialog, a 1 ms probe timer and a driver that clicks.
enum Server
{
    Normal,
    Slow,
    Refused,
    Hole
};
const char* serverNames[] = {"normal server", "1 s replies", "refused port", "black hole"};

struct Stall
{
    double maxGapMs = 0;
    int over5 = 0;     // probe gaps longer than 5 ms
    int clicks = 0;
    int boxes = 0;
    double endedAt = 0; // seconds after the start
    std::string firstBox;
};

QPushButton*
button(QDialog* dlg, const char* text)
{
    for(QPushButton* b : dlg->findChildren<QPushButton*>())
    {
        if(b->text() == text)
        {
            return b;
        }
    }
    throw std::runtime_error(std::string("no button ") + text);
}

Stall
windowRun(int port, bool viaRouter)
{
    Stall r;
    Ice::InitializationData init;
    init.properties = clientProperties(port);
    Ice::CommunicatorPtr communicator = Ice::initialize(init);
    RouterIPtr router;
    if(viaRouter)
    {
        router = new RouterI(communicator);
    }
    Demo::HelloPrx hello =
        Demo::HelloPrx::uncheckedCast(communicator->stringToProxy(init.properties->getProperty("Hello.Proxy")));
    std::unique_ptr<HelloDlg> dlg(new HelloDlg(hello));
    dlg->show();
    QApplication::processEvents();
    QPushButton* helloButton = button(dlg.get(), "Hello");
    QPushButton* onewayButton = button(dlg.get(), "Send Oneway");

    QEventLoop loop;
    const long long t0 = nowNs();
    long long last = t0;

    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        long long t = nowNs();
        double gap = static_cast<double>(t - last) / 1e6;
        r.maxGapMs = std::max(r.maxGapMs, gap);
        r.over5 += gap > 5.0;
        last = t;
    });

    // Dismisses every "Error" box as a user would, right away.
    QTimer watcher;
    watcher.setInterval(2);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for(QWidget* w : QApplication::topLevelWidgets())
        {
            QMessageBox* box = qobject_cast<QMessageBox*>(w);
            if(box && box->isVisible())
            {
                if(r.boxes++ == 0)
                {
                    r.firstBox = box->text().toStdString().substr(0, 200);
                }
                box->button(QMessageBox::Ok)->click();
            }
        }
    });

    auto finish = [&] {
        r.endedAt = seconds(nowNs() - t0);
        loop.quit();
    };
    const long long end = t0 + static_cast<long long>(opt.windowSeconds * 1e9);
    QTimer driver;
    driver.setInterval(std::max(1, static_cast<int>(opt.windowSeconds * 1000 / opt.windowClicks)));
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if(!dlg->isVisible())
        {
            finish(); // an error closed it, as it closes the client
            return;
        }
        if(QApplication::activeModalWidget())
        {
            return; // a box is open: the user cannot click the window now
        }
        if(r.clicks < opt.windowClicks && nowNs() < end)
        {
            ++r.clicks;
            helloButton->click();
        }
        else if(nowNs() >= end)
        {
            if(onewayButton->isChecked())
            {
                onewayButton->click();
            }
            finish();
        }
    });

    probe.start();
    watcher.start();
    driver.start();
    onewayButton->click();
    QTimer::singleShot(static_cast<int>(opt.windowSeconds * 1000) + 20000, &loop, [&] { finish(); });
    loop.exec();
    probe.stop();
    watcher.stop();
    driver.stop();

    if(router)
    {
        router->destroy();
    }
    communicator->destroy();
    dlg.reset();
    return r;
}

// Item 5: the client program, closed with calls outstanding.
double
teardown(int port, int& reached, Counter* counter)
{
    const std::string dir = opt.workDir + "/teardown-" + std::to_string(port);
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(dir + "/config") << configFor(port);
    if(counter)
    {
        counter->reset();
    }
    std::string self = opt.binDir + "/bench_client";
    std::string cwd = get_current_dir_name();
    if(chdir(dir.c_str()) != 0)
    {
        throw std::runtime_error("cannot enter " + dir);
    }
    Child child({self}, opt.workDir + "/client.log",
                {{"QT_QPA_PLATFORM", "offscreen"}, {"HELLO_BENCH_CLICKS", std::to_string(opt.teardownCalls)}});
    if(chdir(cwd.c_str()) != 0)
    {
        throw std::runtime_error("cannot go back to " + cwd);
    }
    std::string line;
    long long closing = 0;
    while(child.readLine(line, milliseconds(20000)))
    {
        if(line.compare(0, 8, "closing ") == 0)
        {
            closing = std::stoll(line.substr(8));
            break;
        }
    }
    reached = counter ? static_cast<int>(counter->get().count) : 0;
    if(!closing)
    {
        throw std::runtime_error("the client did not come up (see " + opt.workDir + "/client.log)");
    }
    if(!child.wait(milliseconds(60000)))
    {
        return -1;
    }
    return static_cast<double>(nowNs() - closing) / 1e6;
}

// Item 6, in a process of its own: RSS after n forwarded oneways.
int
memoryChild(int port, int total)
{
    Ice::InitializationData init;
    init.properties = clientProperties(port);
    Ice::CommunicatorPtr communicator = Ice::initialize(init);
    RouterIPtr router = new RouterI(communicator);
    Ice::Context ctx;
    ctx["_fwd"] = "o";
    Demo::HelloPrx oneway = Demo::HelloPrx::uncheckedCast(
        communicator->stringToProxy(init.properties->getProperty("Hello.Proxy"))->ice_oneway()->ice_context(ctx));
    {
        Counter counter(port);
        counter.reset();
        const long long limit = nowNs() + 120LL * 1000000000LL;
        long long sent = 0;
        // In steps of 1,000 that are let through before the next: the queue stays
        // short, so what grows is what each request leaves behind.
        for(long long target : {1000LL, static_cast<long long>(total)})
        {
            while(sent < target && nowNs() < limit)
            {
                for(int i = 0; i < 1000; ++i)
                {
                    oneway->sayHello(0);
                }
                sent += 1000;
                counter.settle(sent, milliseconds(10000));
            }
            std::this_thread::sleep_for(milliseconds(200));
            std::cout << "rss " << counter.get().count << " " << rssKb() << std::endl;
        }
    }
    router->destroy();
    communicator->destroy();
    return 0;
}

struct Row
{
    std::string item, measure, router, comparison, ratio, target, met;
};

void
printTable(const std::vector<Row>& rows)
{
    const char* head[] = {"#", "measure", "router", "compared with", "ratio", "target", "met"};
    size_t w[7];
    for(int i = 0; i < 7; ++i)
    {
        w[i] = std::strlen(head[i]);
    }
    auto cells = [](const Row& r) {
        return std::vector<std::string>{r.item, r.measure, r.router, r.comparison, r.ratio, r.target, r.met};
    };
    for(const Row& r : rows)
    {
        std::vector<std::string> c = cells(r);
        for(int i = 0; i < 7; ++i)
        {
            w[i] = std::max(w[i], c[i].size());
        }
    }
    auto line = [&](const std::vector<std::string>& c) {
        std::cout << "|";
        for(int i = 0; i < 7; ++i)
        {
            std::cout << " " << c[i] << std::string(w[i] - c[i].size(), ' ') << " |";
        }
        std::cout << "\n";
    };
    line({head[0], head[1], head[2], head[3], head[4], head[5], head[6]});
    std::vector<std::string> rule;
    for(int i = 0; i < 7; ++i)
    {
        rule.push_back(std::string(w[i], '-'));
    }
    line(rule);
    for(const Row& r : rows)
    {
        line(cells(r));
    }
    std::cout.flush();
}

std::string
yes(bool b)
{
    return b ? "yes" : "NO";
}

std::string
machine()
{
    std::string cpu = "?";
    std::ifstream in("/proc/cpuinfo");
    std::string l;
    while(std::getline(in, l))
    {
        if(l.compare(0, 10, "model name") == 0)
        {
            cpu = l.substr(l.find(':') + 2);
            break;
        }
    }
    long memKb = 0;
    std::ifstream mi("/proc/meminfo");
    std::string key;
    mi >> key >> memKb;
    std::ostringstream os;
    os << "nproc " << std::thread::hardware_concurrency() << ", CPU " << cpu << ", memory "
       << fmt(static_cast<double>(memKb) / 1024 / 1024) << " GiB, Ice " << ICE_STRING_VERSION << ", Qt " << qVersion();
    return os.str();
}

int
usage()
{
    std::cerr << "usage: hello_bench [--quick|--smoke] [--only=123456] [--kinds=drbu] [--no-glacier2] --config=FILE [--bindir=DIR]"
              << std::endl;
    return 2;
}

void
onSignal(int)
{
    _exit(130); // the children are in our process group and get the signal too
}

}

int
main(int argc, char* argv[])
{
    std::string self = argv[0];
    opt.binDir = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    if(opt.binDir.empty())
    {
        opt.binDir = ".";
    }
    // Children start in other directories.
    if(char* abs = realpath(opt.binDir.c_str(), nullptr))
    {
        opt.binDir = abs;
        free(abs);
    }
    self = opt.binDir + "/hello_bench";
    int memoryPort = 0;
    for(int i = 1; i < argc; ++i)
    {
        std::string a = argv[i];
        if(a == "--quick")
        {
            opt.quick = true;
        }
        else if(a == "--smoke")
        {
            opt.smoke = true;
        }
        else if(a == "--no-glacier2")
        {
            opt.glacier2 = false;
        }
        else if(a.compare(0, 9, "--config=") == 0)
        {
            opt.config = a.substr(9);
        }
        else if(a.compare(0, 9, "--bindir=") == 0)
        {
            opt.binDir = a.substr(9);
        }
        else if(a.compare(0, 8, "--kinds=") == 0)
        {
            opt.kinds = a.substr(8);
        }
        else if(a.compare(0, 7, "--only=") == 0)
        {
            opt.only = a.substr(7);
        }
        else if(a.compare(0, 15, "--memory-child=") == 0)
        {
            memoryPort = std::stoi(a.substr(15));
        }
        else if(a.compare(0, 10, "--oneways=") == 0)
        {
            opt.memoryOneways = std::stoi(a.substr(10));
        }
        else
        {
            return usage();
        }
    }
    if(opt.config.empty())
    {
        return usage();
    }
    if(memoryPort)
    {
        return memoryChild(memoryPort, opt.memoryOneways);
    }
    if(opt.quick)
    {
        opt.reps = 1;
        opt.throughputSeconds = 0.5;
        opt.windowSeconds = 3;
        opt.windowClicks = 300;
        opt.memoryOneways = 50000;
    }
    if(opt.smoke)
    {
        opt.reps = 1;
        opt.glacier2 = false;
        opt.latencyCalls = 200;
        opt.warmup = 20;
        opt.throughputSeconds = 0.1;
        opt.windowSeconds = 0.3;
        opt.windowClicks = 10;
        opt.teardownCalls = 5;
        opt.memoryOneways = 2000;
    }
    if(opt.glacier2 && access("/usr/bin/glacier2router", X_OK) != 0)
    {
        std::cerr << "glacier2router not found (Debian package zeroc-glacier2): leaving Glacier2 out" << std::endl;
        opt.glacier2 = false;
    }

    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGPIPE, SIG_IGN);
    if(qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    char tmpl[] = "/tmp/hello-bench-XXXXXX";
    opt.workDir = mkdtemp(tmpl);

    int qargc = 1;
    char* qargv[] = {argv[0], nullptr};
    QApplication app(qargc, qargv);

    std::vector<Row> rows;
    int status = 0;
    try
    {
        std::cerr << "machine: " << machine() << std::endl;
        int port = 0;
        std::unique_ptr<Child> server = startServer("ok", port);

        if(wanted('1') || wanted('2') || wanted('3'))
        {
            std::cerr << "items 1-3: " << opt.reps << " run(s) each" << std::endl;
            Transport t[4];
            runTransports(t, port);
            int best = !opt.glacier2 ? -1 : (t[Glacier2Buffered].latMed <= t[Glacier2Unbuffered].latMed
                                                 ? Glacier2Buffered : Glacier2Unbuffered);
            auto g2 = [&](double Transport::*f, bool higherBetter) {
                double a = t[Glacier2Buffered].*f, b = t[Glacier2Unbuffered].*f;
                int k = higherBetter ? (a >= b ? Glacier2Buffered : Glacier2Unbuffered)
                                     : (a <= b ? Glacier2Buffered : Glacier2Unbuffered);
                return k;
            };
            (void)best;
            struct M
            {
                char item;
                const char* name;
                double Transport::*f;
                bool higher;
                double scale;
                int prec;
            };
            const M ms[] = {{'1', "twoway latency median, us", &Transport::latMed, false, 1, 1},
                            {'1', "twoway latency p99, us", &Transport::latP99, false, 1, 1},
                            {'2', "oneway throughput at server, k/s", &Transport::oneway, true, 1e-3, 1},
                            {'3', "64 outstanding twoways, k/s", &Transport::out64, true, 1e-3, 1}};
            for(const M& m : ms)
            {
                if(!wanted(m.item))
                {
                    continue;
                }
                const double r = t[Router].*m.f;
                const double d = t[Direct].*m.f;
                std::string item(1, m.item);
                if(m.item == '1')
                {
                    rows.push_back({item, m.name, fmt(r * m.scale, m.prec), "direct " + fmt(d * m.scale, m.prec),
                                    fmt(r / d, 2), "<= 2.0", yes(r / d <= 2.0)});
                }
                else
                {
                    rows.push_back({item, m.name, fmt(r * m.scale, m.prec), "direct " + fmt(d * m.scale, m.prec),
                                    fmt(r / d, 2), "-", "-"});
                }
                if(opt.glacier2)
                {
                    int k = g2(m.f, m.higher);
                    int o = k == Glacier2Buffered ? Glacier2Unbuffered : Glacier2Buffered;
                    double g = t[k].*m.f;
                    std::string cmp = std::string(kindNames[k]) + " " + fmt(g * m.scale, m.prec) + " (" +
                                      (k == Glacier2Buffered ? "unbuffered " : "buffered ") +
                                      fmt(t[o].*m.f * m.scale, m.prec) + ")";
                    bool met = m.higher ? r >= g : r <= 0.9 * g;
                    rows.push_back({item, m.name, fmt(r * m.scale, m.prec), cmp, fmt(r / g, 2),
                                    m.higher ? ">= 1.0" : "<= 0.9", yes(met)});
                }
            }
        }

        if(wanted('4'))
        {
            // Qt's first message box loads icons and fonts: paid once here, not in a scenario.
            QTimer::singleShot(50, [] {
                if(QWidget* w = QApplication::activeModalWidget())
                {
                    w->close();
                }
            });
            QMessageBox::warning(nullptr, "warm-up", "warm-up", QMessageBox::Ok, QMessageBox::NoButton);

            std::cerr << "item 4: window, " << opt.windowClicks << " clicks and Send Oneway for "
                      << opt.windowSeconds << " s per scenario" << std::endl;
            const Server servers[] = {Normal, Slow, Refused, Hole};
            for(Server s : servers)
            {
                if(opt.smoke && s != Normal)
                {
                    continue;
                }
                Stall st[2]; // router, direct
                for(int via = 0; via < 2; ++via)
                {
                    std::unique_ptr<Child> slow;
                    std::unique_ptr<BlackHole> hole;
                    int p = port;
                    if(s == Slow)
                    {
                        slow = startServer("1000", p);
                    }
                    else if(s == Refused)
                    {
                        p = freePort();
                    }
                    else if(s == Hole)
                    {
                        hole.reset(new BlackHole);
                        p = hole->port();
                    }
                    st[via] = windowRun(p, via == 0);
                    std::cerr << "  " << serverNames[s] << (via == 0 ? ", router" : ", no router")
                              << ": longest stall " << fmt(st[via].maxGapMs, 2) << " ms, " << st[via].over5
                              << " gaps > 5 ms, " << st[via].clicks << " clicks, " << st[via].boxes
                              << " error boxes, ended at " << fmt(st[via].endedAt, 2) << " s"
                              << (st[via].firstBox.empty() ? "" : ": " + st[via].firstBox.substr(0, 80)) << std::endl;
                }
                auto note = [](const Stall& x) {
                    return fmt(x.maxGapMs, 1) + " (" + std::to_string(x.over5) + " > 5 ms, " +
                           std::to_string(x.clicks) + " clicks" +
                           (x.boxes ? ", error after " + fmt(x.endedAt, 1) + " s" : std::string()) + ")";
                };
                rows.push_back({"4", std::string("longest event-loop stall, ms: ") + serverNames[s], note(st[0]),
                                "no router " + note(st[1]),
                                fmt(st[0].maxGapMs / st[1].maxGapMs, 3), "<= 5 ms", yes(st[0].maxGapMs <= 5.0)});
            }
        }

        if(wanted('5'))
        {
            std::cerr << "item 5: teardown with " << opt.teardownCalls << " calls outstanding" << std::endl;
            Ice::PropertiesPtr props = Ice::createProperties();
            props->load(opt.config);
            const int connectTimeout = props->getPropertyAsIntWithDefault("Ice.Override.ConnectTimeout", -1);
            {
                int p = 0;
                std::unique_ptr<Child> never = startServer("never", p);
                Counter counter(p);
                int reached = 0;
                double ms = teardown(p, reached, &counter);
                std::cerr << "  never-replying server: " << fmt(ms) << " ms, " << reached
                          << " requests had reached it" << std::endl;
                rows.push_back({"5", "close to exit, ms: server never replies (" + std::to_string(reached) +
                                         " calls held)",
                                fmt(ms), "target 1000", fmt(ms / 1000, 3), "<= 1000 ms", yes(ms >= 0 && ms <= 1000)});
            }
            {
                BlackHole hole;
                int reached = 0;
                double ms = teardown(hole.port(), reached, nullptr);
                std::cerr << "  black hole: " << fmt(ms) << " ms" << std::endl;
                std::string t = connectTimeout > 0 ? std::to_string(connectTimeout) : "none";
                rows.push_back({"5", "close to exit, ms: black hole", fmt(ms),
                                "connect time-out " + t + " (config)",
                                connectTimeout > 0 ? fmt(ms / connectTimeout, 3) : "-", "<= connect time-out",
                                yes(ms >= 0 && connectTimeout > 0 && ms <= connectTimeout)});
            }
        }

        if(wanted('6'))
        {
            std::cerr << "item 6: memory after 1,000 and " << opt.memoryOneways << " forwarded oneways" << std::endl;
            Child mem({self, "--config=" + opt.config, "--memory-child=" + std::to_string(port),
                       "--oneways=" + std::to_string(opt.memoryOneways)},
                      opt.workDir + "/memory.log");
            std::string line;
            long long n[2] = {0, 0};
            long kb[2] = {0, 0};
            for(int i = 0; i < 2 && mem.readLine(line, milliseconds(150000)); ++i)
            {
                std::istringstream is(line);
                std::string w;
                is >> w >> n[i] >> kb[i];
            }
            mem.wait(milliseconds(20000));
            if(!kb[1])
            {
                throw std::runtime_error("the memory run failed (see " + opt.workDir + "/memory.log)");
            }
            double perReq = static_cast<double>(kb[1] - kb[0]) * 1024 / static_cast<double>(n[1] - n[0]);
            rows.push_back({"6", "RSS, kB, after " + std::to_string(n[1]) + " forwarded oneways",
                            std::to_string(kb[1]), "after " + std::to_string(n[0]) + ": " + std::to_string(kb[0]),
                            fmt(static_cast<double>(kb[1]) / kb[0], 3), "growth " + fmt(perReq, 2) + " B/request",
                            "-"});
        }
        server->stop();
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

    std::cout << "\nmachine: " << machine() << "\n";
    std::cout << (opt.smoke ? "smoke run" : opt.quick ? "quick run" : "full run") << ", " << opt.reps
              << " run(s) of items 1-3 (medians), " << opt.latencyCalls << " timed calls after " << opt.warmup
              << " warm-up\n\n";
    printTable(rows);
    if(status == 0)
    {
        std::system(("rm -rf '" + opt.workDir + "'").c_str());
    }
    return status;
}
