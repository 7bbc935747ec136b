// The process's heap limits for large buffers.
#pragma once

#include <cstddef>

namespace fb {

// Past glibc's default limits a buffer of more than 128 KiB is mapped fresh from the system and
// handed back when freed, and a heap whose top has more than twice that free is cut back: a
// process that builds one large document after another (a note's XML text and its records, a
// PDF's pages) then faults the same memory in again for each. The limits are raised once per
// process (maps from kMappedBufferSize, trims from 64 MiB) so that such buffers are taken again
// from the heap; a trim of the heap (the robot's memory-trim setting) still hands everything free
// back.
// Buffers of kMappedBufferSize and more stay mapped and go back to the system when freed. Qt's PDF
// writer takes two of 16 MiB and a few bytes for each page and writes a few hundred KB into them:
// taken from the heap, they made it 33 MB larger, and the space they left was written over bit by
// bit by everything else, so that the process's resident memory grew with every document printed.
// A reply of many MB makes the same kind of buffers (its text, the converted text, a log row's
// record), and the texts of its tree grow through every size on their way there: from 1 MiB on
// they are mapped too (a buffer that grows is then moved by the system, not copied beside itself),
// so that a reply of 12 MB does not leave the heap that much larger, with holes the next buffers
// fit badly in.
constexpr std::size_t kMappedBufferSize = 1u << 20;
void keepLargeBuffersInHeap();

}  // namespace fb
