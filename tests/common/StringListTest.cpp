#include "common/StringList.h"

#include <gtest/gtest.h>

TEST(StringList, LinesTextAndNameLookup) {
  fb::StringList l;
  l.SetText("a=1\r\nB=2\rb=3\nsem-igual\r\n\r\nc=x=y");
  EXPECT_EQ(l.Strings(), (std::vector<std::string>{"a=1", "B=2", "b=3", "sem-igual", "", "c=x=y"}));
  EXPECT_EQ(l.Text(), "a=1\r\nB=2\r\nb=3\r\nsem-igual\r\n\r\nc=x=y\r\n");

  struct Caso {
    const char* nome;
    const char* valor;
    int indice;
  } casos[] = {
      {"A", "1", 0}, {"b", "2", 1},  // without regard to case; the first entry wins
      {"c", "x=y", 5},               // split at the first "="
      {"sem-igual", "", -1}, {"", "", -1}, {"d", "", -1},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(l.Values(c.nome), c.valor) << c.nome;
    EXPECT_EQ(l.IndexOfName(c.nome), c.indice) << c.nome;
  }

  l.SetText("");
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Text(), "");
}
