#include <Answers.h>
#include <ForwardedCall.h>
#include <IceForward/Forwarding.h>
#include <WorkerContext.h>

namespace IceForward
{

namespace
{

// What a direct oneway cut off by the communicator's destroy fails with. No
// source position: the program has no use for the library's.
Ice::CommunicatorDestroyedException
destroyed()
{
    return Ice::CommunicatorDestroyedException(nullptr, 0);
}

// Whether the teardown's end is what failed the call: the communicator's
// destroy, or the forced close at the close bound.
bool
endedByTeardown(const Ice::Exception& failure)
{
    return dynamic_cast<const Ice::CommunicatorDestroyedException*>(&failure) ||
           dynamic_cast<const Ice::ConnectionManuallyClosedException*>(&failure);
}

}

bool
Written::set()
{
    std::function<void()> then;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if(_done)
        {
            return false;
        }
        _done = true;
        then.swap(_then);
    }
    if(then)
    {
        then();
    }
    return true;
}

bool
Written::whenSet(std::function<void()> then)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if(!_done)
    {
        _then = std::move(then);
    }
    return _done;
}

ForwardedCall::ForwardedCall(const Ice::ObjectPrxPtr& proxy, const UpstreamSessionPtr& session, const Reply& reply,
                             std::vector<Ice::Byte> inParams, const Ice::Current& current,
                             const RepeatedFailuresPtr& failures, const OnewayFailuresPtr& onewayFailures,
                             const std::shared_ptr<std::atomic<size_t>>& outstanding,
                             const std::shared_ptr<WorkerContext>& context) :
    _proxy(proxy),
    _session(session),
    _reply(reply),
    _inParams(std::move(inParams)),
    _current(current),
    _failures(failures),
    _onewayFailures(onewayFailures),
    _written(std::make_shared<Written>()),
    _outstanding(outstanding),
    _context(context),
    _held(false)
{
    if(_outstanding)
    {
        ++*_outstanding;
    }
}

ForwardedCall::~ForwardedCall()
{
    // Answered, or abandoned with a failure, by now.
    if(_outstanding)
    {
        --*_outstanding;
    }
}

bool
ForwardedCall::oneway() const
{
    if(_current.requestId == 0)
    {
        return true;
    }
    Ice::Context::const_iterator p = _current.ctx.find(forwardContextKey);
    return p != _current.ctx.end() && p->second == forwardOnewayValue;
}

void
ForwardedCall::execute()
{
    _held = true;
    _context->worker().hold();
    _context->queues().take(self());
}

void
ForwardedCall::abandon()
{
    if(_written->set() && _held)
    {
        _context->worker().release();
    }
    _reply.failure(*shutDownAnswer());
    reportOneway(destroyed());
}

bool
ForwardedCall::sessionOpened()
{
    try
    {
        if(_session)
        {
            _session->ensure();
        }
        return true;
    }
    catch(const Ice::Exception& ex)
    {
        failed(ex);
    }
    catch(const std::exception& ex)
    {
        letGo();
        _reply.failure(ex);
    }
    return false;
}

void
ForwardedCall::send(const Ice::ObjectPrxPtr& target)
{
    try
    {
        const ForwardedCallPtr self = this->self();
        InvocationHandlers handlers;
        if(oneway())
        {
            // Its reply, if the mapping gives one, says no more than that it was written.
            handlers.response = [](bool, const ByteRange&) {};
        }
        else
        {
            handlers.response = [self](bool ok, const ByteRange& outParams) { self->response(ok, outParams); };
        }
        handlers.failed = [self](const Ice::Exception& ex) { self->failed(ex); };
        handlers.failedOtherwise = [self](const std::exception& ex) {
            self->letGo();
            self->_reply.failure(ex);
        };
        handlers.sent = [self](bool) { self->sent(); };
        invokeAsync(target, _current, _inParams, handlers);
    }
    catch(const Ice::Exception& ex)
    {
        failed(ex);
    }
    catch(const std::exception& ex)
    {
        letGo();
        _reply.failure(ex);
    }
    catch(...)
    {
        letGo();
        _reply.failure(*notForwardedAnswer());
    }
}

void
ForwardedCall::response(bool ok, const ByteRange& outParams)
{
    letGo();
    _reply.response(ok, outParams);
}

void
ForwardedCall::sent()
{
    // A oneway is answered once it is written, as a direct oneway returns.
    if(_written->set())
    {
        _context->worker().release();
        if(oneway())
        {
            _reply.response(true, std::vector<Ice::Byte>());
        }
    }
}

void
ForwardedCall::letGo()
{
    if(_written->set())
    {
        _context->worker().release();
    }
}

void
ForwardedCall::failed(const Ice::Exception& ex)
{
    letGo();
    std::unique_ptr<Ice::Exception> lost = sessionLoss(_session);
    const Ice::Exception& failure = lost ? *lost : ex;
    const std::unique_ptr<Ice::Exception> answer = answerFor(failure);
    _failures->relayed(_current, _inParams, _proxy, *answer);
    _reply.failure(*answer);
    if(_context->worker().stopping() && endedByTeardown(directFailureOf(failure)))
    {
        reportOneway(destroyed());
    }
    else
    {
        reportOneway(directFailureOf(failure));
    }
}

void
ForwardedCall::reportOneway(const Ice::Exception& failure)
{
    // The caller of a oneway does not listen for its answer.
    if(!_onewayFailures || !oneway())
    {
        return;
    }
    _onewayFailures->report(_current.facet.empty() ? _proxy : _proxy->ice_facet(_current.facet), _current.operation,
                            failure);
}

}
