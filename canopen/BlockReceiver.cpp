/*
 * One atomic owner pointer, null when free, arbitrates the block receiver.
 */
#include "canopen/BlockReceiver.h"

#include <atomic>

namespace {

std::atomic<const void*> g_owner{nullptr};

}  // namespace

bool TakeBlockReceiver(const void* owner)
{
    const void* expected = nullptr;
    // A failed exchange puts the current holder into expected, so the holder's repeated take
    // succeeds.
    return g_owner.compare_exchange_strong(expected, owner) || expected == owner;
}

void ReleaseBlockReceiver(const void* owner)
{
    const void* expected = owner;
    g_owner.compare_exchange_strong(expected, nullptr);
}

bool BlockReceiverHeldBy(const void* owner) { return g_owner.load() == owner; }
