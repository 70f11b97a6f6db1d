// The TCP relay in the benchmark.
#pragma once

// Pushes synthetic frames through the relay's fan-out as fast as 1, 8 and 32 clients on the
// loopback drain them, and times the relay's tick at the load of a saturated 1 MBit/s bus with 32
// clients; prints each beside the frames of such a bus.
void PrintTcpRelay();
