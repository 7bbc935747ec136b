// The process's heap limits for large buffers.
#pragma once

namespace fb {

// Past glibc's default limits a buffer of more than 128 KiB is mapped fresh from the system and
// handed back when freed, and a heap whose top has more than twice that free is cut back: a
// process that builds one large document after another (a note's XML text and its records, a
// PDF's pages) then faults the same memory in again for each. The limits are raised once per
// process (maps from 16 MiB, trims from 64 MiB) so that such buffers are taken again from the
// heap; a trim of the heap (the robot's memory-trim setting) still hands everything free back.
// Buffers of 16 MiB and more stay mapped: Qt's PDF writer takes two of them for each page (16 MiB
// and a few bytes each) and writes a few hundred KB into them. Taken from the heap, they made it
// 33 MB larger, and the space they left was written over bit by bit by everything else, so that
// the process's resident memory grew with every document printed.
void keepLargeBuffersInHeap();

}  // namespace fb
