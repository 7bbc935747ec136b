// A text of many MB kept in a file of its own and read through a read-only mapping.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

// A reply of many MB is read a few times over a command (converted, searched, written to its log
// row, printed) and, in between, only held. Held in the heap it adds its whole size to every step
// that makes something of it. Written to a file and mapped, its pages are the system's file cache:
// they are the process's only while read, and releasePages() lets them go (they come back from the
// file when read again), so that a step that makes a form of it holds that form alone.
//
// The file is removed as soon as it is made: it goes with the process, also when the process dies.
class FileBackedText {
 public:
  // Texts from this size on are worth a file.
  static constexpr std::size_t kMinimumSize = 1u << 20;

  // The text written to a file made in `directory` and mapped; nullptr when it is empty or the file
  // cannot be made, written or mapped (a full disk, a folder that cannot be written), so that the
  // caller keeps the text in memory as before.
  static std::shared_ptr<const FileBackedText> create(std::string_view text, const std::string& directory);

  class Writer;

  ~FileBackedText();
  FileBackedText(const FileBackedText&) = delete;
  FileBackedText& operator=(const FileBackedText&) = delete;

  std::string_view view() const { return {data_, size_}; }
  // Lets the pages read so far go; the text reads the same afterwards.
  void releasePages() const;
  // The same for the pages wholly before `offset` only: a step that reads the text from start to
  // end lets go of what it has passed.
  void releasePagesBefore(std::size_t offset) const;

 private:
  FileBackedText(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

// A text made piece by piece written to its file as it is made, so that it is never held whole: the
// pieces are gathered in a buffer of kBufferSize and written when it fills (a piece that size or
// larger is written from where it is).
class FileBackedText::Writer {
 public:
  static constexpr std::size_t kBufferSize = 1u << 16;

  // The file made in `directory`, as create makes it.
  explicit Writer(const std::string& directory);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // False once the file could not be made or a piece could not be written: what follows is let go.
  explicit operator bool() const { return fd_ >= 0; }
  void append(std::string_view piece);
  // The text written, mapped as create maps it; nullptr when it is empty or the file could not be
  // made, written or mapped. The writer is done with afterwards.
  std::shared_ptr<const FileBackedText> finish();

 private:
  bool flush();
  void close();
  int fd_;
  std::size_t size_ = 0;
  std::vector<char> buffer_;
};

// Lets go of the pages read so far of every file-backed text alive: called by a step that has read
// one and goes on to make something large of what it read.
void releaseFileBackedPages();

// The bytes of the text's pages that are the process's now: read and not let go (from
// /proc/self/smaps; 0 when it cannot be read).
std::size_t residentFileBackedBytes(const FileBackedText& text);

}  // namespace fb
