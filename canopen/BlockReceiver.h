// The driver has one block receiver (_CO_BufTransferInitReceive ... _CO_BufTransferGetRxData) for
// the whole bus: two operations that fetch blocks at once would take each other's packets. An
// operation takes the receiver before it arms a reception and lets it go once the packet has come
// or failed; while another holds it, it waits. Any thread.
#pragma once

// True when the receiver was free or is already held by `owner`.
bool TakeBlockReceiver(const void* owner);
// Nothing when `owner` does not hold it.
void ReleaseBlockReceiver(const void* owner);
bool BlockReceiverHeldBy(const void* owner);
