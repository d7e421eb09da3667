#ifndef REPEATED_FAILURES_H
#define REPEATED_FAILURES_H

#include <mapping/Mapping.h>

#include <Ice/Ice.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace IceForward
{

// The failures the forwarder has just relayed for requests that the
// caller's middleware will send again. The forwarding already applied the
// retry policy toward the target, so a repeat is answered with the same
// failure instead of being forwarded (and retried) once more.
class RepeatedFailures
{
public:
    // retries: how often the caller's middleware sends a request again after
    // a failure that allows it; keep: how long a failure waits for them.
    RepeatedFailures(int retries, std::chrono::steady_clock::duration keep);

    // Ice.RetryIntervals as the caller's middleware reads it: one retry per
    // entry, none when the first is -1, one when it is not set.
    static std::shared_ptr<RepeatedFailures> fromProperties(const Ice::PropertiesPtr&);

    // Called before the failure is relayed: whoever sends the repeat must find it.
    // target: the caller's proxy, whose kind decides whether a missing object is retried.
    void relayed(const Ice::Current&, const std::vector<Ice::Byte>& inParams, const Ice::ObjectPrxPtr& target,
                 const Ice::Exception&);

    // The failure to answer this request with, if it repeats one relayed
    // on its connection; null otherwise.
    std::unique_ptr<Ice::Exception> repeated(const Ice::Current&, const std::vector<Ice::Byte>& inParams);

private:
    struct Key
    {
        Ice::Connection* connection;
        Ice::Identity id;
        std::string facet;
        std::string operation;
        Ice::OperationMode mode;
        Ice::Context ctx;
        std::vector<Ice::Byte> inParams;

        bool operator<(const Key&) const;
    };

    struct Failure
    {
        // Keeps the connection alive, so that its address names no other meanwhile.
        Ice::ConnectionPtr connection;
        std::shared_ptr<Ice::Exception> exception;
        int repeats = 0;
        std::chrono::steady_clock::time_point expires;
    };

    static Key keyOf(const Ice::Current&, const std::vector<Ice::Byte>&);
    void dropExpired(std::chrono::steady_clock::time_point now);

    const int _retries;
    const std::chrono::steady_clock::duration _keep;
    std::map<Key, Failure> _failures;
    std::chrono::steady_clock::time_point _nextExpiry;
    mutable std::mutex _mutex;
};
typedef std::shared_ptr<RepeatedFailures> RepeatedFailuresPtr;

}

#endif
