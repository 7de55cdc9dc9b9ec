#pragma once

// Calls a host makes through a C or COM entry point: no exception may cross one, so an exception
// becomes the answer the entry point gives for a failure.

namespace kestrune
{
template <typename Result, typename Call> Result guarded(Result onException, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return onException;
    }
}

template <typename Call> void guarded(Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}
} // namespace kestrune
