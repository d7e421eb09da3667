#include <IceForward/Failures.h>
#include <Mapping.h>
#include <OriginalFailures.h>

namespace IceForward
{

#ifdef ICE_CPP11_MAPPING

std::exception_ptr
originalFailure(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch(const Ice::Exception& ex)
    {
        if(std::unique_ptr<Ice::Exception> original = OriginalFailures::instance().originalOf(ex))
        {
            try
            {
                original->ice_throw();
            }
            catch(...)
            {
                return std::current_exception();
            }
        }
    }
    catch(...)
    {
    }
    return failure;
}

void
rethrowOriginal(const std::exception_ptr& failure)
{
    std::rethrow_exception(originalFailure(failure));
}

#else

std::unique_ptr<Ice::Exception>
originalFailure(const Ice::Exception& failure)
{
    std::unique_ptr<Ice::Exception> original = OriginalFailures::instance().originalOf(failure);
    return original ? std::move(original) : cloneOf(failure);
}

void
rethrowOriginal(const Ice::Exception& failure)
{
    originalFailure(failure)->ice_throw();
    std::terminate(); // not reached: ice_throw always throws
}

#endif

}
