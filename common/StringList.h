// A list of text lines as the components keep their small lists (certificate names, cities,
// print parameters, validation errors): the whole text, one line at a time, and "name=value"
// lines looked up by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fb {

class StringList {
 public:
  StringList() = default;
  virtual ~StringList() = default;
  StringList(const StringList&) = default;
  StringList& operator=(const StringList&) = default;

  // The lines joined, each followed by CR LF (empty for an empty list).
  std::string Text() const;
  // Replaces the lines: they end at CR LF, CR or LF; a last line without its break counts too.
  virtual void SetText(const std::string& texto);

  const std::vector<std::string>& Strings() const { return linhas_; }
  int Count() const { return static_cast<int>(linhas_.size()); }
  bool Empty() const { return linhas_.empty(); }
  const std::string& operator[](int i) const { return linhas_.at(static_cast<std::size_t>(i)); }
  void Add(const std::string& linha) { linhas_.push_back(linha); }
  void Clear() { linhas_.clear(); }

  // The value of the first "name=value" line whose name equals `nome` without regard to case;
  // empty when there is none.
  std::string Values(std::string_view nome) const;
  // Position of that line, or -1.
  int IndexOfName(std::string_view nome) const;

 private:
  std::vector<std::string> linhas_;
};

}  // namespace fb
