// Large buffers mapped for themselves: the malloc family of a program that links MappedBuffers.cpp.
#pragma once

namespace fb {

// A program that links common/MappedBuffers.cpp (the robot) takes every buffer of kMappedBufferSize
// (HeapLimits.h) and more from a mapping of its own, unmapped as soon as it is freed, whatever the
// heap holds free at that moment; smaller buffers, aligned ones and everything else stay glibc's.
//
// glibc maps a buffer that large only when no free space of its heap can hold it. A reply of many
// MB read into thousands of small records leaves, once they are freed, tens of MB of free heap
// under what was allocated after them (the screen's lines, caches): trimmed back to the system,
// but still the heap's. The next command's large buffers (its reply, the converted text, a log
// row's record) are then cut out of that space and, freed, stay resident there until the command's
// trim, so that one command's buffers add up instead of following one another: a lot query of
// 12 MB answered after one of 50 MB grew the robot by 4 to 5 times the reply, by 2.9 times alone.

// True for a buffer given by this program's malloc, calloc or realloc from a mapping of its own.
bool isMappedBuffer(const void* p);

}  // namespace fb
